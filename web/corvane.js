// corvane.js: the control in a web page, served by corvane-host.
//
//   <script src="http://127.0.0.1:PORT/corvane.js?token=TOKEN"></script>
//
// Modern pages:
//   const cam = await Corvane.create(document.getElementById('view'), {width: 640, height: 480});
//   await cam.SetRTSPUserInfo('admin', 'secret');
//   const ok = await cam.Connect('192.0.2.10', 554, 1, 'admin', 'secret');
//   cam.addEventListener('reconnect', () => console.log('playing'));
// Legacy pages keep their <object classid="clsid:..."> element and
// call its methods synchronously (see corvane/legacy.js).
//
// The parts below are plain scripts, one concern each, read in this order; the host serves
// them as one script in place of the include lines, so a plain script tag loads everything at
// once and a legacy page's next script can already call the control.
//@include corvane/connection.js
//@include corvane/binding.js
//@include corvane/picture_gl.js
//@include corvane/renderer.js
//@include corvane/unit_player.js
//@include corvane/cells_overlay.js
//@include corvane/menu.js
//@include corvane/dialogs.js
//@include corvane/control.js
//@include corvane/legacy.js
(function (Corvane) {
  'use strict';

  const script = document.currentScript;
  const DEFAULT_CLASS = 'CORVANE.NetworkCtrl.1';

  // element: a canvas (used as it is) or any other element (a canvas is put inside it).
  // options: {width, height, class, host, token}; host and token default to the script's own.
  Corvane.create = async function (element, options) {
    options = options || {};
    const conn = Corvane.Connection.forScript(script, options);
    let canvas = element;
    if (!(element instanceof HTMLCanvasElement)) {
      canvas = document.createElement('canvas');
      element.appendChild(canvas);
    }
    canvas.width = options.width || canvas.width || 320;
    canvas.height = options.height || canvas.height || 240;
    const reply = await conn.request({op: 'create', class: options.class || DEFAULT_CLASS,
                                      width: canvas.width, height: canvas.height});
    const control = new Corvane.Control(conn, canvas, reply.ctl);
    control.methods = reply.methods.map((m) => m.name);
    Corvane.bindAsync(control, reply.methods, (method, args) =>
      conn.request({op: 'call', ctl: reply.ctl, method, args}));
    return control;
  };

  Corvane.upgradeLegacyObjects(Corvane.Connection.forScript(script));
})(window.Corvane = window.Corvane || {});
