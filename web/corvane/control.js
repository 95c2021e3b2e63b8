// One control shown on a canvas: what the host sends for it (paint, menus, dialogs, page-script
// calls, pictures) and what the user does on it (mouse and wheel as window messages).
//
// Usage:
//   const control = new Corvane.Control(conn, canvas, ctl);
//   control.addEventListener('reconnect', () => ...);   // the control called onReconnect
//   control.addEventListener('script', (e) => e.detail.name);
//   control.addEventListener('snapshot', (e) => fetch(e.detail.url));   // e.detail.name: the file
//   const stats = await control.pictureStats();   // picture counts and latencies (the host's)
//   control.destroy();
//
// Page-script calls reach the page's global function of that name, as the control expects
// of its page ("onReconnect"), and are also given as events.
//
// The mouse: the control that takes a left press gets its release and the moves in between,
// wherever the pointer is then (over another control too) and whenever the host answers the
// press, as a captured window does; no other control sees them. The middle button does
// nothing. The canvas's pixel size follows its laid-out box (a percentage of its container, a
// style sheet's size, later changes): the control is told its new client size.
(function (Corvane) {
  'use strict';

  const MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8;
  const WHEEL_DELTA = 120;
  const UNIT_H264 = 1, UNIT_JPEG = 2;   // what the page decodes itself
  const FLAG_PREPARE = 8;               // a unit message: an initialisation segment ahead of its stream
  const FLAG_AHEAD = 16;                // a unit message: the stream's first key frame, not shown yet
  const MAX_SIDE = 16384;               // the host's bound on a control's size

  // The one left press of the page: the control that took it, until its release.
  const press = {control: null};

  class Control extends EventTarget {
    constructor(conn, canvas, ctl) {
      super();
      this.conn = conn;
      this.canvas = canvas;
      this.ctl = ctl;
      this.renderer = new Corvane.Renderer(canvas);
      this.cells = new Corvane.CellsOverlay(canvas);
      this.renderer.onWay = (way) => conn.post({op: 'ack', ctl, seq: 0, rgba: way === '2d' ? 1 : 0});
      this.pendingMove = null;
      this.captured = false;
      conn.onControlMessage(ctl, (message) => this.handle(message));
      conn.onPicture(ctl, (header, bytes) => {
        // Acknowledged once drawn, also when drawing failed: the host sends the next picture
        // only then. A JPEG is drawn once the browser has decoded it.
        const ack = () => conn.post({op: 'ack', ctl, seq: header.seq});
        let drawn;
        try {
          if (this.player) this.player.stop();
          drawn = this.renderer.picture(header, bytes);
          this.cells.place(header.drawWidth, header.drawHeight, this.renderer.overlay);
        } finally {
          if (drawn && drawn.then) drawn.catch(() => {}).finally(ack);
          else ack();
        }
      });
      // Where the browser plays H.264 itself, the host sends the units instead of pictures (a
      // player that fails makes the host send pictures again); JPEG pictures come as they are.
      this.player = null;
      if (Corvane.UnitPlayer.supported()) {
        this.player = new Corvane.UnitPlayer(canvas, (seq) => conn.post({op: 'ack', ctl, seq}), () => {
          this.player = null;
          conn.post({op: 'ack', ctl, seq: 0, units: UNIT_JPEG});
        });
        conn.onUnit(ctl, (header, init, fragment) => {
          if (!this.player) return;
          // A stream's initialisation segment ahead of its first key frame, or that key frame
          // before the host shows it: nothing to show yet.
          if (header.flags & (FLAG_PREPARE | FLAG_AHEAD)) return this.player.unit(header, init, fragment);
          this.renderer.hide();
          this.player.unit(header, init, fragment);
          this.cells.place(header.drawWidth, header.drawHeight, this.player.clip);
        });
      }
      conn.post({op: 'ack', ctl, seq: 0, units: (this.player ? UNIT_H264 : 0) | UNIT_JPEG});
      conn.onClose(() => this.dispatchEvent(new Event('close')));
      this.wireInput();
      if (typeof ResizeObserver === 'function') {
        this.resizeObserver = new ResizeObserver((entries) => this.laidOut(entries[entries.length - 1]));
        this.resizeObserver.observe(canvas);
      }
    }

    // The canvas was laid out anew: its pixels follow its content box, and the control its size.
    laidOut(entry) {
      const box = entry.contentBoxSize && entry.contentBoxSize[0];
      const width = Math.min(MAX_SIDE, Math.round(box ? box.inlineSize : entry.contentRect.width));
      const height = Math.min(MAX_SIDE, Math.round(box ? box.blockSize : entry.contentRect.height));
      if (width <= 0 || height <= 0) return;   // not rendered: nothing to follow
      if (width === this.canvas.width && height === this.canvas.height) return;
      this.canvas.width = width;
      this.canvas.height = height;
      this.renderer.placed = null;
      this.cells.placed = null;
      this.conn.post({op: 'resize', ctl: this.ctl, width, height});
    }

    handle(message) {
      switch (message.op) {
        case 'paint': this.renderer.paint(message); break;
        case 'menu':
          Corvane.showMenu(this.canvas, message, (id) => this.conn.post({op: 'command', ctl: this.ctl, cmd: id}));
          this.dispatchEvent(new CustomEvent('menu', {detail: message}));
          break;
        case 'dialog':
          Corvane.showDialog(message);
          this.dispatchEvent(new CustomEvent('dialog', {detail: message}));
          break;
        case 'script': this.callScript(message.name, message.args || []); break;
        case 'capture': this.captured = !!message.on; break;
        case 'cells': this.cells.update(message); break;
        case 'release':
          this.renderer.release();
          this.cells.hide();
          if (this.player) this.player.stop();
          break;
        default: break;
      }
    }

    callScript(name, args) {
      // Only the page functions the control is known to call: the name comes from the host,
      // and window holds eval, setTimeout, Function and the page's own code.
      if (!Array.isArray(args)) args = [];
      if (name === 'onReconnect' || name === 'onSnapshot') {
        const fn = window[name];
        if (typeof fn === 'function') {
          try { fn.apply(window, args); } catch (e) { console.error(e); }
        }
      }
      this.dispatchEvent(new CustomEvent('script', {detail: {name, args}}));
      if (name === 'onReconnect') this.dispatchEvent(new Event('reconnect'));
      // A snapshot file written: its name, and where the page may fetch it (token needed).
      if (name === 'onSnapshot' && typeof args[0] === 'string') {
        // The host serves it only to this page: its page id goes with the token.
        const url = `${this.conn.base}/snapshot?token=${encodeURIComponent(this.conn.token)}` +
            `&page=${encodeURIComponent(this.conn.page || '')}&name=${encodeURIComponent(args[0])}`;
        this.dispatchEvent(new CustomEvent('snapshot', {detail: {name: args[0], url}}));
      }
    }

    // The event's point in client pixels: from the canvas's content box (border and padding
    // left out), scaled when the box is not the canvas's own size.
    point(event) {
      const rect = this.canvas.getBoundingClientRect();
      const s = getComputedStyle(this.canvas);
      const px = (v) => parseFloat(v) || 0;
      const left = rect.left + px(s.borderLeftWidth) + px(s.paddingLeft);
      const top = rect.top + px(s.borderTopWidth) + px(s.paddingTop);
      const w = rect.right - px(s.borderRightWidth) - px(s.paddingRight) - left;
      const h = rect.bottom - px(s.borderBottomWidth) - px(s.paddingBottom) - top;
      const sx = w > 0 ? this.canvas.width / w : 1;
      const sy = h > 0 ? this.canvas.height / h : 1;
      return {x: Math.round((event.clientX - left) * sx), y: Math.round((event.clientY - top) * sy)};
    }

    keys(event) {
      return ((event.buttons & 1) ? MK_LBUTTON : 0) | ((event.buttons & 2) ? MK_RBUTTON : 0) |
             (event.shiftKey ? MK_SHIFT : 0) | (event.ctrlKey ? MK_CONTROL : 0);
    }

    send(kind, event, extra) {
      const p = this.point(event);
      this.conn.post(Object.assign({op: 'input', ctl: this.ctl, event: kind, x: p.x, y: p.y,
                                    keys: this.keys(event)}, extra || {}));
    }

    flushMove() {
      if (!this.pendingMove) return;
      const event = this.pendingMove;
      this.pendingMove = null;
      this.send('mousemove', event);
    }

    wireInput() {
      const c = this.canvas;
      const inside = (event) => event.target === c;
      // Moves are sent at most once per frame; a button event first sends the move before it.
      // While a control holds the left press, moves go to it alone.
      this.onMove = (event) => {
        if (press.control ? press.control !== this : !inside(event) && !this.captured) return;
        if (!this.pendingMove) requestAnimationFrame(() => this.flushMove());
        this.pendingMove = event;
      };
      this.onDown = (event) => {
        if (!inside(event) || (event.button !== 0 && event.button !== 2)) return;
        if (event.button === 0) {
          // A press while another control still holds one (its release was never seen): that
          // one is released first, so that nothing keeps moving.
          if (press.control && press.control !== this) press.control.releasePress(event);
          press.control = this;
        }
        this.flushMove();
        this.send('mousedown', event, {button: event.button});
      };
      // Every control listens on the document: the one holding the press takes the release
      // (wherever the pointer is), else the one under the pointer.
      this.onUp = (event) => {
        if (event.corvaneTaken) return;
        if (event.button === 0 && press.control) {
          if (press.control !== this) return;
          event.corvaneTaken = true;
          this.releasePress(event);
          return;
        }
        if (!inside(event) || (event.button !== 0 && event.button !== 2)) return;
        event.corvaneTaken = true;
        this.flushMove();
        this.send('mouseup', event, {button: event.button});
      };
      this.onWheel = (event) => {
        event.preventDefault();
        this.flushMove();
        const notches = Math.sign(event.deltaY);
        if (notches !== 0) this.send('wheel', event, {delta: -notches * WHEEL_DELTA});
      };
      this.onContextMenu = (event) => event.preventDefault();
      // Listening on the document lets a captured mouse keep reporting outside the canvas.
      document.addEventListener('mousemove', this.onMove);
      document.addEventListener('mouseup', this.onUp);
      c.addEventListener('mousedown', this.onDown);
      c.addEventListener('wheel', this.onWheel, {passive: false});
      c.addEventListener('contextmenu', this.onContextMenu);
    }

    // How the live view reaches the screen now: 'video' (the browser plays the camera's units),
    // 'webgl2' or '2d' (pictures, as Corvane.Renderer draws them), or null before anything.
    get shownBy() {
      return this.player && this.player.video ? 'video' : this.renderer.mode;
    }

    showProperties() { return this.conn.request({op: 'verb', ctl: this.ctl, verb: 'properties'}); }

    // The host's picture counts and latencies for this control: {presented, sent, replaced,
    // acknowledged, firstPresentedMs, firstSentMs, firstDrawnMs, firstArrivalMs, latencyMs: [[ms, count], ...]};
    // the latency of a picture runs from its unit's arrival in the host to this page's
    // acknowledgement.
    pictureStats() {
      return this.conn.request({op: 'stats', ctl: this.ctl}).then((reply) => reply.value);
    }

    // The left release of the press this control holds.
    releasePress(event) {
      if (press.control === this) press.control = null;
      this.flushMove();
      this.send('mouseup', event, {button: 0});
    }

    destroy() {
      if (press.control === this) press.control = null;
      if (this.resizeObserver) this.resizeObserver.disconnect();
      if (this.player) this.player.dispose();
      document.removeEventListener('mousemove', this.onMove);
      document.removeEventListener('mouseup', this.onUp);
      this.canvas.removeEventListener('mousedown', this.onDown);
      this.canvas.removeEventListener('wheel', this.onWheel);
      this.canvas.removeEventListener('contextmenu', this.onContextMenu);
      return this.conn.request({op: 'destroy', ctl: this.ctl});
    }
  }

  Corvane.Control = Control;
})(window.Corvane = window.Corvane || {});
