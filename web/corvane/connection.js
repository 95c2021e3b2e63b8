// The connection of a page to corvane-host.
//
// Usage:
//   const conn = Corvane.Connection.forScript(document.currentScript);   // one per host
//   const reply = conn.callSync({op: 'call', ctl: 1, method: 'GetMDMask', args: []});
//   const value = await conn.request({op: 'call', ctl: 1, method: 'Connect', args: [...]});
//   conn.onControlMessage(ctl, (message) => { ... });   // paint, menu, script, dialog ...
//   conn.onPicture(ctl, (header, bytes) => { ... });
//
// Two channels lead to the host. Synchronous calls (a legacy page's `var m = cam.GetMDMask()`)
// are POSTs of one page message to /api with a synchronous XMLHttpRequest; everything else
// travels on the page's WebSocket, which also brings the host's messages back. Both carry the
// per-launch token; the host answers only its own origin and the origins it was started to
// allow. When the WebSocket closes, the host has closed every control of the page.
//
// The host runs a page's messages in the order the page sent them, across both channels:
// messages on the socket are numbered ("n"), and a synchronous call says how many the page had
// sent before it ("after"), so that a call right after a click sees what the click did.
(function (Corvane) {
  'use strict';

  const PICTURE_HEADER_BYTES = 40;
  const UNIT_HEADER_BYTES = 64;
  const MAX_MESSAGE_BYTES = 64 * 1024;

  class Connection {
    constructor(base, token) {
      this.base = base;              // "http://127.0.0.1:port"
      this.token = token;
      this.page = null;              // page id given by the host
      this.socket = null;
      this.opening = null;           // Promise of the open socket
      this.nextId = 1;
      this.waiting = new Map();      // request id -> {resolve, reject}
      this.handlers = new Map();     // ctl -> function(message)
      this.pictureHandlers = new Map();
      this.unitHandlers = new Map();
      this.closed = false;
      this.closeListeners = [];
      this.queued = [];              // posts made while the socket was still opening
      this.sent = 0;                 // messages handed to the socket, numbered 1, 2, ...
    }

    // The connection to the host that served `script` (its src carries ?token=...), or to the
    // page's own origin with the token of the page's address.
    static forScript(script, options) {
      options = options || {};
      let base = options.host;
      let token = options.token;
      if (!base || !token) {
        const src = script && script.src ? new URL(script.src, location.href) : null;
        const page = new URL(location.href);
        base = base || (src ? src.origin : page.origin);
        token = token || (src && src.searchParams.get('token')) || page.searchParams.get('token');
      }
      const key = base + '|' + token;
      Connection.all = Connection.all || new Map();
      if (!Connection.all.has(key)) Connection.all.set(key, new Connection(base, token));
      return Connection.all.get(key);
    }

    apiUrl() { return this.base + '/api?token=' + encodeURIComponent(this.token || ''); }

    // One page message answered at once. Throws when the host refuses or cannot be reached.
    callSync(message) {
      if (message.op === 'open') return this.postSync(message);
      this.openSync();
      // Posts still waiting for the socket were made before this call: they go first, this way
      // (the socket cannot open while a script runs).
      if (this.queued.length && this.socket.readyState !== WebSocket.OPEN) {
        for (const early of this.queued.splice(0)) this.postSync(early);
      }
      return this.postSync(Object.assign({after: this.sent || undefined}, message));
    }

    postSync(message) {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', this.apiUrl(), false);
      // text/plain keeps the request simple for CORS: no preflight for an allowed origin.
      xhr.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
      xhr.send(JSON.stringify(Object.assign({page: this.page || undefined}, message)));
      if (xhr.status !== 200) throw new Error('corvane-host refused the call (HTTP ' + xhr.status + ')');
      return JSON.parse(xhr.responseText);
    }

    // Every message on the socket gets the next number.
    sendOnSocket(message) {
      this.socket.send(JSON.stringify(Object.assign({n: ++this.sent}, message)));
    }

    // Opens the page synchronously (legacy pages) and attaches the WebSocket behind it.
    openSync() {
      if (this.page) return;
      const reply = this.callSync({op: 'open'});
      if (!reply.ok) throw new Error(reply.error);
      this.page = reply.page;
      this.openSocket();
    }

    // Opens the WebSocket; without a page yet, the host makes one and says hello with its id.
    open() {
      if (!this.opening) this.opening = this.openSocket();
      return this.opening;
    }

    openSocket() {
      if (this.opening) return this.opening;
      const url = this.base.replace(/^http/, 'ws') + '/ws?token=' + encodeURIComponent(this.token || '') +
          (this.page ? '&page=' + encodeURIComponent(this.page) : '');
      const socket = new WebSocket(url);
      socket.binaryType = 'arraybuffer';
      this.socket = socket;
      this.opening = new Promise((resolve, reject) => {
        socket.onopen = () => {
          for (const message of this.queued.splice(0)) this.sendOnSocket(message);
          if (this.page) resolve(this);
        };
        socket.onerror = () => reject(new Error('corvane-host refused the connection'));
        socket.onclose = () => this.lost();
        socket.onmessage = (event) => {
          if (typeof event.data !== 'string') return this.picture(event.data);
          const message = JSON.parse(event.data);
          if (message.op === 'hello') {
            this.page = message.page;
            resolve(this);
          } else {
            this.dispatch(message);
          }
        };
      });
      this.opening.catch(() => {});
      return this.opening;
    }

    // A page message answered later; resolves with the reply's value.
    async request(message) {
      await this.open();
      if (this.closed) throw new Error('the connection to corvane-host is closed');
      const id = this.nextId++;
      const text = JSON.stringify(Object.assign({id, n: this.sent + 1}, message));
      // The host refuses longer messages without reading their id; say so here instead.
      if (text.length > MAX_MESSAGE_BYTES) throw new Error('message larger than ' + MAX_MESSAGE_BYTES + ' bytes');
      return new Promise((resolve, reject) => {
        this.waiting.set(id, {resolve, reject});
        this.sent++;
        this.socket.send(text);
      });
    }

    // A page message without an answer (input, menu choices, acknowledgements).
    // Sent once the socket is open (a legacy page's socket opens after its first calls).
    post(message) {
      if (!this.socket || this.closed) return;
      if (this.socket.readyState === WebSocket.OPEN) {
        this.sendOnSocket(message);
      } else if (this.socket.readyState === WebSocket.CONNECTING && this.queued.length < 256) {
        this.queued.push(message);
      }
    }

    dispatch(message) {
      if (message.op === 'reply') {
        const waiter = this.waiting.get(message.id);
        if (!waiter) {
          if (!message.ok) console.error('corvane-host: ' + message.error);
          return;
        }
        this.waiting.delete(message.id);
        if (message.ok) waiter.resolve(message);
        else waiter.reject(new Error(message.error));
        return;
      }
      const handler = this.handlers.get(message.ctl);
      if (handler) handler(message);
    }

    picture(buffer) {
      if (buffer.byteLength < PICTURE_HEADER_BYTES) return;
      const view = new DataView(buffer);
      if (view.getUint32(0, true) === 0x31555643) return this.unit(buffer, view);  // "CVU1"
      if (view.getUint32(0, true) !== 0x31505643) return;  // "CVP1"
      const u = (i) => view.getUint32(4 + 4 * i, true);
      const header = {ctl: u(0), seq: u(1), layout: u(2), width: u(3), height: u(4), stride: u(5),
                      drawWidth: u(6), drawHeight: u(7), bytes: u(8)};
      if (header.bytes > buffer.byteLength - PICTURE_HEADER_BYTES) return;
      const handler = this.pictureHandlers.get(header.ctl);
      if (handler) handler(header, new Uint8Array(buffer, PICTURE_HEADER_BYTES, header.bytes));
    }

    // A compressed unit (fragmented MP4): the header's fields, the initialisation segment (when
    // flag 2 is set) and the fragment.
    unit(buffer, view) {
      if (buffer.byteLength < UNIT_HEADER_BYTES) return;
      const u = (at) => view.getUint32(at, true);
      const codecBytes = new Uint8Array(buffer, 48, 16);
      const end = codecBytes.indexOf(0);
      const header = {ctl: u(4), seq: u(8), flags: u(12), width: u(16), height: u(20),
                      drawWidth: u(24), drawHeight: u(28), decodeTime: u(32) + u(36) * 4294967296,
                      initBytes: u(40), fragmentBytes: u(44),
                      codec: String.fromCharCode(...codecBytes.subarray(0, end < 0 ? 16 : end))};
      if (header.initBytes + header.fragmentBytes > buffer.byteLength - UNIT_HEADER_BYTES) return;
      const handler = this.unitHandlers.get(header.ctl);
      if (!handler) return;
      const init = new Uint8Array(buffer, UNIT_HEADER_BYTES, header.initBytes);
      handler(header, init, new Uint8Array(buffer, UNIT_HEADER_BYTES + header.initBytes, header.fragmentBytes));
    }

    lost() {
      this.closed = true;
      for (const waiter of this.waiting.values()) waiter.reject(new Error('connection closed'));
      this.waiting.clear();
      for (const listener of this.closeListeners) listener();
    }

    onControlMessage(ctl, handler) { this.handlers.set(ctl, handler); }
    onPicture(ctl, handler) { this.pictureHandlers.set(ctl, handler); }
    onUnit(ctl, handler) { this.unitHandlers.set(ctl, handler); }
    onClose(listener) { this.closeListeners.push(listener); }
  }

  Corvane.Connection = Connection;
})(window.Corvane = window.Corvane || {});
