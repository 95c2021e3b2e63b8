// The live view's compressed units played by the browser itself: the host sends H.264 as
// fragmented MP4 (an initialisation segment whenever the stream starts again, then one
// fragment per access unit), which a <video> plays through Media Source Extensions; a stream's
// initialisation segment may come alone ahead of its first key frame (flag 8, from the
// session's parameter sets), so that the browser sets its decoder up meanwhile, and that key
// frame as soon as it reached the host (flag 16): it is appended and decoded unseen, and shown
// when the host says so (flag 32, the same seq; the host's decode loop shows a unit once the
// next one has arrived). The browser's own decoder and compositor carry the pixels; no script
// touches them.
//
// Usage:
//   if (Corvane.UnitPlayer.supported()) {
//     const player = new Corvane.UnitPlayer(canvas, (seq) => ack(seq), () => fallBack());
//     player.unit(header, init, fragment);   // a "CVU1" message (connection.js)
//     player.stop();                         // the live view ended, or pictures come instead
//   }
//   player.shown                             // units acknowledged as on the screen
//   player.firstShownAt                      // performance.now() of the first, or null
//   player.firstTimes                        // the first picture's way: performance.now() of
//     {prepared, unit, initAppend, initAppended, append, appended, play, frame, show}: the
//     initialisation segment that came ahead (or null), the first unit with media, the
//     appends' start and updateend of its initialisation segment (ahead or its own) and of its
//     fragment, the first play(), its picture acknowledged as shown, the host's word to show
//     a key frame that came ahead (or null)
//
// The video is laid over the top-left drawWidth x drawHeight client pixels of the control's
// canvas (clipped to the canvas), scaled to exactly that size, and takes no mouse events. Each
// unit is acknowledged when its picture is presented (requestVideoFrameCallback), so that the
// host's latency runs to the screen. Playback keeps to the newest unit: a little faster while
// it lags, a jump when it lags far (after a stall), and what has been played is dropped from
// the buffer. Only every few presented units are acknowledged (each acknowledgement is a message
// through the browser's processes); one covers the units before it.
(function (Corvane) {
  'use strict';

  const FLAG_INIT = 2, FLAG_HOLD = 4, FLAG_PREPARE = 8, FLAG_AHEAD = 16, FLAG_SHOW = 32;
  const TIMESCALE = 90000;
  const LAG_CHASE = 0.08;    // seconds behind the newest unit: play faster
  const LAG_JUMP = 0.5;      // seconds behind: jump to the newest unit
  const JUMP_MARGIN = 0.02;  // where a jump lands: this far before the end of what is buffered
  const KEEP_SECONDS = 3;    // played media kept in the buffer
  const ACK_EVERY = 5;       // units presented per acknowledgement (one message each)
  const mime = (codec) => `video/mp4; codecs="${codec}"`;

  const CLIP_STYLE = 'position:absolute;display:none;pointer-events:none;margin:0;border:0;' +
                     'padding:0;box-sizing:content-box;max-width:none;max-height:none;' +
                     'transform:none;left:0;top:0;overflow:hidden;';
  const VIDEO_STYLE = 'position:absolute;left:0;top:0;margin:0;border:0;padding:0;' +
                      'max-width:none;max-height:none;object-fit:fill;pointer-events:none;';

  class UnitPlayer {
    static supported() {
      return typeof MediaSource !== 'undefined' && typeof HTMLVideoElement !== 'undefined' &&
             'requestVideoFrameCallback' in HTMLVideoElement.prototype &&
             MediaSource.isTypeSupported(mime('avc1.42e01e'));
    }

    constructor(canvas, acknowledge, failed) {
      this.canvas = canvas;
      this.acknowledge = acknowledge;
      this.failed = failed;
      this.clip = null;      // the overlay: a clipping box with the video inside
      this.video = null;
      this.source = null;
      this.buffer = null;
      this.codec = null;
      this.queue = [];       // bytes waiting for the source buffer
      this.pending = [];     // {time, seq} of units appended and not yet presented
      this.ahead = null;     // {time, seq, presented} of a key frame appended unseen
      this.broken = false;
      this.shown = 0;
      this.firstShownAt = null;
      this.firstTimes = null;
      this.placed = null;
      this.spare = null;     // a video made ahead for the next stream
      this.prepare();
    }

    unit(h, init, fragment) {
      if (this.broken) return;
      if (h.flags & FLAG_SHOW) return this.showAhead(h);
      if (h.flags & FLAG_HOLD) {
        if (this.video && !this.ahead) this.place(h);
        return;
      }
      const t = this.firstTimes || (this.firstTimes = {prepared: null, unit: null, initAppend: null,
        initAppended: null, append: null, appended: null, play: null, frame: null, show: null,
        init: null, fragment: null});
      if (h.flags & FLAG_INIT) {
        // A key frame that came ahead and was not shown: the stream starts afresh without it.
        if (!this.video || h.codec !== this.codec || this.ahead) this.start(h.codec);
        if (this.broken) return;
        this.queue.push(init);
        if (t.unit === null) t.init = init;
      }
      // Ahead of the stream: the video sets up its decoder; it shows nothing yet.
      if (h.flags & FLAG_PREPARE) {
        if (t.prepared === null) t.prepared = performance.now();
        this.next();
        return;
      }
      if (!this.video) return;   // nothing to play before an initialisation segment
      if (t.unit === null) {
        t.unit = performance.now();
        t.fragment = fragment;
      }
      const time = h.decodeTime / TIMESCALE;
      this.queue.push(fragment);
      if (h.flags & FLAG_AHEAD) {
        // Decoded by the browser meanwhile; the video stays unseen until the host shows it.
        this.ahead = {time, seq: h.seq, presented: false};
        this.next();
        return;
      }
      this.pending.push({time, seq: h.seq});
      if (this.pending.length > 512) this.pending.splice(0, this.pending.length - 512);
      this.place(h);
      this.next();
    }

    // The host shows the key frame that came ahead: the video is placed and seen from the next
    // frame the page paints. Its picture, presented unseen already, is acknowledged then (else
    // when it is presented, as every unit).
    showAhead(h) {
      const a = this.ahead;
      if (!a || a.seq !== h.seq || !this.video) return;
      this.ahead = null;
      if (this.firstTimes && this.firstTimes.show === null) this.firstTimes.show = performance.now();
      this.pending.unshift({time: a.time, seq: a.seq});
      this.place(h);
      if (!a.presented) return;
      const video = this.video;
      requestAnimationFrame(() => {
        if (video === this.video) this.presented(a.time);
      });
    }

    // A video with its MediaSource made ahead, before the stream's first unit: its opening is
    // out of the way of the first picture.
    prepare() {
      const video = document.createElement('video');
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      video.disablePictureInPicture = true;
      video.setAttribute('aria-hidden', 'true');
      video.className = 'corvane-video';
      video.style.cssText = VIDEO_STYLE;
      const clip = document.createElement('div');
      clip.className = 'corvane-picture';
      clip.setAttribute('aria-hidden', 'true');
      clip.style.cssText = CLIP_STYLE;
      clip.appendChild(video);
      const source = new MediaSource();
      const spare = {video, clip, source, open: false};
      video.src = URL.createObjectURL(source);
      source.addEventListener('sourceopen', () => {
        URL.revokeObjectURL(video.src);
        spare.open = true;
        if (this.source === source) this.openBuffer();
      }, {once: true});
      video.addEventListener('error', () => { if (this.video === video) this.fail(); });
      // Laid out ahead next to the canvas, unseen: the first picture does not wait for the
      // video's first style and layout (several milliseconds, one view after the other).
      if (this.canvas.isConnected) {
        clip.style.visibility = 'hidden';
        clip.style.display = 'block';
        this.canvas.after(clip);
      }
      this.spare = spare;
    }

    start(codec) {
      this.stop();   // which makes the spare video, the player not being broken (unit())
      if (!MediaSource.isTypeSupported(mime(codec))) return this.fail();
      const spare = this.spare;
      this.spare = null;
      this.video = spare.video;
      this.clip = spare.clip;
      this.source = spare.source;
      this.codec = codec;
      this.watchFrames(spare.video);
      if (spare.open) this.openBuffer();
    }

    openBuffer() {
      try {
        this.buffer = this.source.addSourceBuffer(mime(this.codec));
        // A live stream: no end the browser should wait for.
        this.source.duration = Infinity;
      } catch (e) {
        return this.fail();
      }
      this.buffer.addEventListener('updateend', () => {
        const t = this.firstTimes;
        if (t && t.initAppend !== null && t.initAppended === null) t.initAppended = performance.now();
        else if (t && t.append !== null && t.appended === null) t.appended = performance.now();
        this.next();
      });
      this.buffer.addEventListener('error', () => this.fail());
      this.next();
    }

    // Each presented picture acknowledges its unit and those before it.
    watchFrames(video) {
      video.requestVideoFrameCallback((now, meta) => {
        if (video !== this.video) return;
        if (this.ahead && this.ahead.time <= meta.mediaTime + 0.001) this.ahead.presented = true;
        this.presented(meta.mediaTime);
        this.watchFrames(video);
      });
    }

    // The units up to mediaTime are on the screen.
    presented(mediaTime) {
      let seq = 0;
      const before = this.shown;
      while (this.pending.length && this.pending[0].time <= mediaTime + 0.001) {
        seq = this.pending.shift().seq;
        this.shown++;
      }
      if (seq && this.firstShownAt === null) {
        this.firstShownAt = performance.now();
        if (this.firstTimes) this.firstTimes.frame = this.firstShownAt;
      }
      // The first picture at once, then every ACK_EVERY-th: the host takes the units before an
      // acknowledged one as shown too, and times the acknowledged one.
      if (seq && (before === 0 || Math.floor(this.shown / ACK_EVERY) > Math.floor(before / ACK_EVERY)))
        this.acknowledge(seq);
    }

    next() {
      const b = this.buffer;
      if (!b || b.updating || this.broken) return;
      try {
        const bytes = this.queue.shift();
        if (bytes) {
          const t = this.firstTimes;
          if (t && bytes === t.init) t.initAppend = performance.now(), t.init = null;
          if (t && bytes === t.fragment) t.append = performance.now(), t.fragment = null;
          b.appendBuffer(bytes);
          return;
        }
        this.keepUp(b);
      } catch (e) {
        this.fail();
      }
    }

    // Called with nothing left to append and the buffer idle.
    keepUp(b) {
      const v = this.video;
      if (!b.buffered.length) return;
      const end = b.buffered.end(b.buffered.length - 1);
      const lag = end - v.currentTime;
      // Far behind (the backlog of the start, a stall): on to the newest unit; the browser
      // decodes from the key frame before it without showing what lies between.
      if (lag > LAG_JUMP) v.currentTime = Math.max(v.currentTime, end - JUMP_MARGIN);
      const rate = lag > LAG_CHASE ? 1.25 : 1;
      if (v.playbackRate !== rate) v.playbackRate = rate;
      if (v.paused) {
        if (this.firstTimes && this.firstTimes.play === null) this.firstTimes.play = performance.now();
        v.play().catch(() => {});
      }
      const start = b.buffered.start(0);
      if (v.currentTime - start > 2 * KEEP_SECONDS) b.remove(start, v.currentTime - KEEP_SECONDS);
    }

    // Lays the video over the top-left draw-size part of the canvas, following the canvas's
    // place and CSS scale (rechecked with every unit; a cheap read while the layout is unchanged).
    place(h) {
      const c = this.canvas;
      if (!c.isConnected || h.drawWidth === 0 || h.drawHeight === 0) {
        if (this.clip) this.clip.style.display = 'none';
        this.placed = null;
        return;
      }
      const width = Math.min(h.drawWidth, c.width), height = Math.min(h.drawHeight, c.height);
      const changed = Corvane.placeOverlay(c, this.clip, width, height, this.placed);
      if (!changed) return;
      this.clip.style.visibility = '';
      this.placed = changed;
      const sx = changed.scaleX, sy = changed.scaleY;
      this.video.style.width = (h.drawWidth * sx) + 'px';
      this.video.style.height = (h.drawHeight * sy) + 'px';
    }

    fail() {
      if (this.broken) return;
      this.broken = true;
      this.stop();
      this.dropSpare();   // nothing more is played: the spare video leaves the page too
      if (this.failed) this.failed();
    }

    // The control goes: nothing is kept for a next stream.
    dispose() {
      this.broken = true;
      this.stop();
      this.dropSpare();
    }

    dropSpare() {
      if (this.spare) {
        this.spare.clip.remove();
        this.spare.video.removeAttribute('src');
        this.spare.video.load();
      }
      this.spare = null;
    }

    // The live view ended, or pictures come instead: the control's canvas shows again.
    stop() {
      const v = this.video;
      this.video = this.buffer = this.source = this.codec = null;
      this.queue = [];
      this.pending = [];
      this.ahead = null;
      this.placed = null;
      if (this.clip) this.clip.remove();
      this.clip = null;
      if (v) {
        v.removeAttribute('src');
        v.load();
      }
      // Ready for the next stream.
      if (!this.broken && !this.spare) this.prepare();
    }
  }

  Corvane.UnitPlayer = UnitPlayer;
})(window.Corvane = window.Corvane || {});
