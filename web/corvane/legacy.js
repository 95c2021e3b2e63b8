// Pages written for the original control: every <object classid="clsid:..."> whose class the
// host can create is replaced in place by a canvas of the same size and id, and the canvas
// element answers the control's methods by name, synchronously:
//
//   <object classid="clsid:FE4F5263-11D5-4724-95BA-A978983B6369" id="cam" width="640" height="480">
//   </object>
//   <script src="http://127.0.0.1:PORT/corvane.js?token=TOKEN"></script>
//   <script> var m = cam.GetMDMask(); </script>
//
// Usage: Corvane.upgradeLegacyObjects(connection) — done by corvane.js when it loads. Objects
// parsed after the script are replaced as they appear, before the page's next script runs.
(function (Corvane) {
  'use strict';

  function size(object, name, fallback) {
    const n = parseInt(object.getAttribute(name), 10);
    return Number.isFinite(n) && n > 0 ? n : fallback;
  }

  function upgrade(conn, object) {
    if (object.corvaneDone) return;
    object.corvaneDone = true;
    const classId = (object.getAttribute('classid') || '').trim();
    if (!/^clsid:/i.test(classId)) return;
    const width = size(object, 'width', 320), height = size(object, 'height', 240);
    let reply;
    try {
      reply = conn.callSync({op: 'create', class: classId, width, height});
    } catch (e) {
      console.error('corvane: ' + e.message);
      return;
    }
    if (!reply.ok) {
      console.error('corvane: ' + classId + ': ' + reply.error);
      return;
    }
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    for (const name of ['id', 'name', 'class', 'style', 'title']) {
      if (object.hasAttribute(name)) canvas.setAttribute(name, object.getAttribute(name));
    }
    const ctl = reply.ctl;
    Corvane.bindSync(canvas, reply.methods, (method, args) =>
      conn.callSync({op: 'call', ctl, method, args}));
    canvas.corvane = new Corvane.Control(conn, canvas, ctl);
    object.replaceWith(canvas);
  }

  Corvane.upgradeLegacyObjects = function (conn) {
    const scan = (root) => {
      if (root.nodeName === 'OBJECT') upgrade(conn, root);
      if (root.querySelectorAll) root.querySelectorAll('object[classid]').forEach((o) => upgrade(conn, o));
    };
    scan(document);
    new MutationObserver((records) => {
      for (const record of records) record.addedNodes.forEach(scan);
    }).observe(document, {childList: true, subtree: true});
  };
})(window.Corvane = window.Corvane || {});
