// Legacy pages: every <object classid="clsid:..."> whose class the host can create is replaced
// in place by a canvas that lays out as the object did and answers the control's methods by
// name, synchronously:
//
//   <form name="form1">
//     <object classid="clsid:FE4F5263-11D5-4724-95BA-A978983B6369" id="camA" width="100%" height="240">
//     </object>
//   </form>
//   <script src="http://127.0.0.1:PORT/corvane.js?token=TOKEN"></script>
//   <script> var m = document.form1.camA.GetMDMask(); </script>
//
// What the page reached the object by reaches the canvas: window.<id>, document.<id or name>,
// <form>.<id or name> and <form>.elements.<id or name> (the object's form), document.all.<id or
// name>.
// Sizes: the object's width and height (attributes, percentages, or style sheet rules that
// named the object) become the canvas's CSS size, and the canvas's pixel size follows its
// laid-out box (Corvane.Control).
//
// Usage: Corvane.upgradeLegacyObjects(connection) — done by corvane.js when it loads. Objects
// parsed after the script are replaced as they appear, before the page's next script runs.
(function (Corvane) {
  'use strict';

  const FALLBACK = {width: 320, height: 240};
  // What an object's attributes and the page's style sheets may have set on it, beyond what its
  // id, class and style attribute (copied) give the canvas by themselves.
  const LAYOUT = ['width', 'height', 'float', 'margin-top', 'margin-right', 'margin-bottom',
                  'margin-left', 'vertical-align'];
  const legacyCanvases = new Set();

  // A pixel size the attribute gives ("640", "640px"); null for a percentage or nothing.
  function pixels(object, name) {
    const m = /^\s*(\d+)(px)?\s*$/i.exec(object.getAttribute(name) || '');
    const n = m ? parseInt(m[1], 10) : 0;
    return n > 0 ? n : null;
  }

  // The element's own values of the layout properties (percentages as percentages, auto as
  // auto): read while it is taken out of the layout, so that nothing is resolved against its
  // box.
  function declared(element) {
    const style = element.style;
    const value = style.getPropertyValue('display');
    const priority = style.getPropertyPriority('display');
    style.setProperty('display', 'none', 'important');
    const computed = getComputedStyle(element);
    const values = {};
    for (const p of LAYOUT) values[p] = computed.getPropertyValue(p);
    if (value) style.setProperty('display', value, priority);
    else style.removeProperty('display');
    return values;
  }

  // Lays the canvas out as the object was: where the canvas's own rules (its id, class and style
  // attribute) give another value than the object had, the object's value is set on it. A size
  // in pixels of the object's attribute is the canvas's own size (its width and height) already.
  function layOutAs(canvas, objectValues, fallback) {
    const own = declared(canvas);
    for (const p of LAYOUT) {
      if (own[p] === objectValues[p]) continue;
      if (p in fallback && own[p] === 'auto' && objectValues[p] === fallback[p] + 'px') continue;
      canvas.style.setProperty(p, objectValues[p]);
    }
    // One side sized by the page and the other not: the object kept the control's size on that
    // side, where a canvas would scale it with the other. That side is held in pixels, and
    // follows the page's later assignments to cam.width / cam.height as the object's did.
    const now = declared(canvas);
    const held = {width: now.height !== 'auto' && now.width === 'auto',
                  height: now.width !== 'auto' && now.height === 'auto'};
    for (const side of ['width', 'height']) {
      if (!held[side]) continue;
      const native = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, side);
      canvas.style.setProperty(side, native.get.call(canvas) + 'px');
      Object.defineProperty(canvas, side, {
        configurable: true,
        enumerable: true,
        get() { return native.get.call(canvas); },
        set(value) {
          native.set.call(canvas, value);
          canvas.style.setProperty(side, native.get.call(canvas) + 'px');
        },
      });
    }
  }

  // The content box of a laid-out element, in whole CSS pixels; null when it is not rendered.
  function contentSize(element) {
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 && rect.height === 0) return null;
    const s = getComputedStyle(element);
    const px = (v) => parseFloat(v) || 0;
    const width = Math.round(rect.width - px(s.borderLeftWidth) - px(s.borderRightWidth) -
                             px(s.paddingLeft) - px(s.paddingRight));
    const height = Math.round(rect.height - px(s.borderTopWidth) - px(s.borderBottomWidth) -
                              px(s.paddingTop) - px(s.paddingBottom));
    return width > 0 && height > 0 ? {width, height} : null;
  }

  // ------------------------------------------------------------------------------------------
  // Named access, as HTML gives it to <object> and not to <canvas>.

  function ownerForm(canvas) {
    const id = canvas.getAttribute('form');
    if (id !== null) {
      const f = document.getElementById(id);
      return f instanceof HTMLFormElement ? f : null;
    }
    return canvas.closest('form');
  }

  function canvasesNamed(name, form) {
    const found = [];
    for (const c of legacyCanvases) {
      if (!c.isConnected || (c.id !== name && c.getAttribute('name') !== name)) continue;
      if (form && ownerForm(c) !== form) continue;
      found.push(c);
    }
    return found;
  }

  function inOrder(elements) {
    return elements.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  }

  // One element, or several as an array in document order, or undefined.
  function answer(elements) {
    if (elements.length === 0) return undefined;
    if (elements.length === 1) return elements[0] instanceof HTMLIFrameElement ? elements[0].contentWindow : elements[0];
    return elements;
  }

  // What document.<name> gives: the elements HTML names on the document, and the controls.
  function documentNamed(name) {
    const q = CSS.escape(name);
    const native = document.querySelectorAll(
        `form[name="${q}"],iframe[name="${q}"],img[name="${q}"],embed[name="${q}"],` +
        `object[name="${q}"],object[id="${q}"],img[id="${q}"][name]`);
    return answer(inOrder([...native, ...canvasesNamed(name, null)]));
  }

  function formNamed(form, name) {
    const native = [];
    const item = HTMLFormControlsCollection.prototype.namedItem.call(form.elements, name);
    if (item instanceof RadioNodeList) native.push(...item);
    else if (item) native.push(item);
    return answer(inOrder([...native, ...canvasesNamed(name, form)]));
  }

  // A getter for target[name], unless the name is one of target's own properties or built-ins
  // (a page's own variable or a DOM member keeps its meaning). Assigning replaces it, as an
  // assignment to a named element does.
  function defineNamed(target, name, lookup) {
    if (!name) return;
    const existing = Object.getOwnPropertyDescriptor(target, name);
    if (existing && !(existing.get && existing.get.corvaneNamed)) return;
    if (!existing && name in target) return;
    const get = () => lookup(name);
    get.corvaneNamed = true;
    Object.defineProperty(target, name, {
      configurable: true,
      enumerable: false,
      get,
      set(value) {
        Object.defineProperty(target, name, {configurable: true, enumerable: true, writable: true, value});
      },
    });
  }

  function defineNames(canvas, form) {
    for (const name of new Set([canvas.id, canvas.getAttribute('name')])) {
      if (!name) continue;
      defineNamed(document, name, documentNamed);
      // window.<id> and document.all.<id> reach any element by themselves; a name alone reached
      // only an object.
      if (name !== canvas.id) {
        defineNamed(window, name, documentNamed);
        try {
          defineNamed(document.all, name, documentNamed);
        } catch (e) {
          // a browser whose document.all takes no properties: document.<name> still works
        }
      }
      if (form) {
        defineNamed(form, name, (n) => formNamed(form, n));
        defineNamed(form.elements, name, (n) => formNamed(form, n));
      }
    }
  }

  // ------------------------------------------------------------------------------------------

  function upgrade(conn, object) {
    if (object.corvaneDone) return;
    object.corvaneDone = true;
    const classId = (object.getAttribute('classid') || '').trim();
    if (!/^clsid:/i.test(classId)) return;
    const form = object.form;
    const objectValues = declared(object);
    const fallback = {width: pixels(object, 'width') || FALLBACK.width,
                      height: pixels(object, 'height') || FALLBACK.height};
    const canvas = document.createElement('canvas');
    canvas.width = fallback.width;
    canvas.height = fallback.height;
    for (const name of ['id', 'name', 'class', 'style', 'title', 'form', 'tabindex', 'hidden']) {
      if (object.hasAttribute(name)) canvas.setAttribute(name, object.getAttribute(name));
    }
    object.replaceWith(canvas);
    layOutAs(canvas, objectValues, fallback);
    // The control starts at the size the page laid out (a percentage of its box, a rule of the
    // page's style sheet); the attribute's, or the default, where the canvas is not rendered.
    const laidOut = contentSize(canvas);
    if (laidOut) {
      canvas.width = laidOut.width;
      canvas.height = laidOut.height;
    }
    let reply;
    try {
      reply = conn.callSync({op: 'create', class: classId, width: canvas.width, height: canvas.height});
    } catch (e) {
      reply = {ok: false, error: e.message};
    }
    if (!reply.ok) {
      console.error('corvane: ' + classId + ': ' + reply.error);
      canvas.replaceWith(object);
      return;
    }
    const ctl = reply.ctl;
    Corvane.bindSync(canvas, reply.methods, (method, args) =>
      conn.callSync({op: 'call', ctl, method, args}));
    canvas.corvane = new Corvane.Control(conn, canvas, ctl);
    legacyCanvases.add(canvas);
    defineNames(canvas, form);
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
