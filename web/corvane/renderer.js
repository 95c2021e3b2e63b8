// The canvas of a control: what the control paints, and the pictures of the live view.
//
// Usage:
//   const renderer = new Corvane.Renderer(canvas);
//   renderer.paint(message);                 // {op:'paint', width, height, ops:[...]}
//   renderer.picture(header, bytes);         // a packed picture; returns when drawn
//   renderer.release();                      // the live view ended
//
// Paint operations are fills and texts in client pixels. A picture is unpacked from its layout
// (YUY2, BGRA, BGR, 5-5-5, 5-6-5) and drawn scaled to drawWidth x drawHeight at the canvas
// origin.
(function (Corvane) {
  'use strict';

  const YUY2 = 8, BGRA32 = 64, BGR24 = 512, RGB555 = 1024, RGB565 = 2048;

  function clamp(v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

  // Unpacks one picture into RGBA (the 2D canvas's layout); BT.601 limited range for YUY2.
  function unpack(h, src, dst) {
    for (let y = 0; y < h.height; ++y) {
      let s = y * h.stride;
      let d = y * h.width * 4;
      for (let x = 0; x < h.width; ++x, d += 4) {
        let r, g, b;
        if (h.layout === YUY2) {
          const pair = s + (x >> 1) * 4;
          const Y = 1.164 * (src[pair + (x & 1) * 2] - 16);
          const U = src[pair + 1] - 128, V = src[pair + 3] - 128;
          r = Y + 1.596 * V; g = Y - 0.392 * U - 0.813 * V; b = Y + 2.017 * U;
        } else if (h.layout === BGRA32) {
          const p = s + x * 4; b = src[p]; g = src[p + 1]; r = src[p + 2];
        } else if (h.layout === BGR24) {
          const p = s + x * 3; b = src[p]; g = src[p + 1]; r = src[p + 2];
        } else {
          const v = src[s + x * 2] | (src[s + x * 2 + 1] << 8);
          if (h.layout === RGB565) { r = (v >> 11) << 3; g = ((v >> 5) & 63) << 2; b = (v & 31) << 3; }
          else { r = ((v >> 10) & 31) << 3; g = ((v >> 5) & 31) << 3; b = (v & 31) << 3; }
        }
        dst[d] = clamp(r); dst[d + 1] = clamp(g); dst[d + 2] = clamp(b); dst[d + 3] = 255;
      }
    }
  }

  class Renderer {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext('2d');
      this.stage = null;   // canvas of the picture's own size
    }

    paint(message) {
      const c = this.context;
      for (const op of message.ops) {
        if (op.fill) {
          const [l, t, r, b] = op.fill;
          c.fillStyle = op.color;
          c.fillRect(l, t, r - l, b - t);
        } else if (op.text !== undefined) {
          c.fillStyle = op.color;
          c.font = '13px sans-serif';
          c.textBaseline = 'top';
          c.fillText(op.text, op.x, op.y);
        }
      }
    }

    picture(h, bytes) {
      if (![YUY2, BGRA32, BGR24, RGB555, RGB565].includes(h.layout)) return;
      if (!this.stage || this.stage.width !== h.width || this.stage.height !== h.height) {
        this.stage = document.createElement('canvas');
        this.stage.width = h.width;
        this.stage.height = h.height;
      }
      const stageContext = this.stage.getContext('2d');
      const image = stageContext.createImageData(h.width, h.height);
      unpack(h, bytes, image.data);
      stageContext.putImageData(image, 0, 0);
      this.context.drawImage(this.stage, 0, 0, h.drawWidth, h.drawHeight);
    }

    release() { this.stage = null; }
  }

  Corvane.Renderer = Renderer;
})(window.Corvane = window.Corvane || {});
