// The canvas of a control: what the control paints, and the pictures of the live view.
//
// Usage:
//   const renderer = new Corvane.Renderer(canvas);
//   renderer.paint(message);                 // {op:'paint', width, height, ops:[...]}
//   renderer.picture(header, bytes);         // a packed picture; returns when drawn
//   renderer.release();                      // the live view ended
//   renderer.mode                            // 'webgl2' or '2d': how the last picture was drawn
//   renderer.layout                          // the last picture's layout (1 I420, 8 YUY2, 64 BGRA...)
//   renderer.drawn, renderer.firstDrawnAt    // pictures drawn; performance.now() of the first
//
// Paint operations are fills and texts in client pixels, on the control's 2D canvas. A picture
// is unpacked from its layout (I420 planes, YUY2, BGRA, BGR, 5-5-5, 5-6-5) and drawn scaled to
// drawWidth x drawHeight at the canvas origin. The shader of Corvane.GlPicture unpacks it on a WebGL2
// canvas of its own, which is shown as it is, laid exactly over that part of the 2D canvas
// (a sibling placed on it; it takes no mouse events, so the control's canvas keeps them):
// copying each picture onto the 2D canvas would cost a read-back per picture. The overlay is
// hidden when the live view ends, so the control's own paint shows again. Without WebGL2, or
// once its context is lost, pictures are unpacked here in script onto the 2D canvas.
(function (Corvane) {
  'use strict';

  const I420 = 1, JPEG = 2, RGBA = 16, YUY2 = 8, BGRA32 = 64, BGR24 = 512, RGB555 = 1024, RGB565 = 2048;
  const BYTES_PER_PIXEL = {[I420]: 1, [RGBA]: 4, [YUY2]: 2, [BGRA32]: 4, [BGR24]: 3, [RGB555]: 2, [RGB565]: 2};
  const MAX_SIDE = 8192;   // larger than any camera picture or control

  // Where the planes of an I420 picture start: luma rows of stride bytes, then U and V with
  // a sample per 2 x 2 pixels in rows of (width + 1) / 2 bytes.
  function planes(h) {
    const cw = (h.width + 1) >> 1, ch = (h.height + 1) >> 1;
    const u = h.stride * h.height;
    return {cw, ch, u, v: u + cw * ch, end: u + 2 * cw * ch};
  }

  // A header the unpackers can trust: known layout, rows that hold the width, bytes that hold
  // the rows, a draw size that a canvas can take.
  function drawable(h, bytes) {
    const bpp = BYTES_PER_PIXEL[h.layout];
    if (!bpp || h.width === 0 || h.height === 0 || h.width > MAX_SIDE || h.height > MAX_SIDE) return false;
    if (h.drawWidth === 0 || h.drawHeight === 0 || h.drawWidth > MAX_SIDE || h.drawHeight > MAX_SIDE) return false;
    if (h.layout === YUY2 && h.width % 2 !== 0) return false;
    if (h.stride < h.width * bpp) return false;
    return bytes.length >= (h.layout === I420 ? planes(h).end : h.stride * h.height);
  }

  function clamp(v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

  // YUY2 pairs into RGBA, the chroma of a pair worked out once; dst is a Uint8ClampedArray, which
  // clamps and rounds as it stores.
  function unpackYuy2(h, src, dst) {
    const pairs = h.width >> 1;
    for (let y = 0; y < h.height; ++y) {
      let s = y * h.stride;
      let d = y * h.width * 4;
      for (let p = 0; p < pairs; ++p, s += 4, d += 8) {
        const U = src[s + 1] - 128, V = src[s + 3] - 128;
        const r = 1.596 * V, g = -0.392 * U - 0.813 * V, b = 2.017 * U;
        const Y0 = 1.164 * (src[s] - 16), Y1 = 1.164 * (src[s + 2] - 16);
        dst[d] = Y0 + r; dst[d + 1] = Y0 + g; dst[d + 2] = Y0 + b; dst[d + 3] = 255;
        dst[d + 4] = Y1 + r; dst[d + 5] = Y1 + g; dst[d + 6] = Y1 + b; dst[d + 7] = 255;
      }
    }
  }

  // I420 planes into RGBA, the chroma of each pixel pair worked out once.
  function unpackI420(h, src, dst) {
    const {cw, u: uAt, v: vAt} = planes(h);
    for (let y = 0; y < h.height; ++y) {
      let s = y * h.stride;
      let c = (y >> 1) * cw;
      let d = y * h.width * 4;
      for (let x = 0; x < h.width; x += 2, s += 2, ++c, d += 8) {
        const U = src[uAt + c] - 128, V = src[vAt + c] - 128;
        const r = 1.596 * V, g = -0.392 * U - 0.813 * V, b = 2.017 * U;
        const Y0 = 1.164 * (src[s] - 16);
        dst[d] = Y0 + r; dst[d + 1] = Y0 + g; dst[d + 2] = Y0 + b; dst[d + 3] = 255;
        if (x + 1 === h.width) break;
        const Y1 = 1.164 * (src[s + 1] - 16);
        dst[d + 4] = Y1 + r; dst[d + 5] = Y1 + g; dst[d + 6] = Y1 + b; dst[d + 7] = 255;
      }
    }
  }

  function unpackBgra(h, src, dst) {
    for (let y = 0; y < h.height; ++y) {
      let s = y * h.stride;
      let d = y * h.width * 4;
      for (let x = 0; x < h.width; ++x, s += 4, d += 4) {
        dst[d] = src[s + 2]; dst[d + 1] = src[s + 1]; dst[d + 2] = src[s]; dst[d + 3] = 255;
      }
    }
  }

  // Unpacks one picture into RGBA (the 2D canvas's layout); BT.601 limited range for YUV.
  function unpack(h, src, dst) {
    if (h.layout === I420) return unpackI420(h, src, dst);
    if (h.layout === YUY2) return unpackYuy2(h, src, dst);
    if (h.layout === BGRA32) return unpackBgra(h, src, dst);
    if (h.layout === RGBA) {
      for (let y = 0; y < h.height; ++y) dst.set(src.subarray(y * h.stride, y * h.stride + h.width * 4), y * h.width * 4);
      return;
    }
    // BGR24, RGB 5-6-5 and RGB 5-5-5.
    for (let y = 0; y < h.height; ++y) {
      let s = y * h.stride;
      let d = y * h.width * 4;
      for (let x = 0; x < h.width; ++x, d += 4) {
        let r, g, b;
        if (h.layout === BGR24) {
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

  // WebGL2 where the browser renders it with a GPU. Without one (a software rasteriser) the
  // 2D way shows more pictures for less CPU (the figures are in the README's benchmark
  // section). Renderer.softwareWebGl = true uses it all the same.
  function makeGl() {
    try {
      const gl = Corvane.GlPicture.create();
      if (gl && gl.software && !Renderer.softwareWebGl) {
        gl.gl.getExtension('WEBGL_lose_context')?.loseContext();
        return null;
      }
      return gl;
    } catch (e) {
      return null;   // a shader the implementation refuses: the 2D way
    }
  }

  const OVERLAY_STYLE = 'position:absolute;display:none;pointer-events:none;margin:0;border:0;' +
                        'padding:0;box-sizing:content-box;max-width:none;max-height:none;' +
                        'transform:none;left:0;top:0;';

  // Lays `overlay` (a sibling placed right after the canvas, or after `after`) over the top-left width x height
  // client pixels of the control's canvas, following the canvas's place and CSS scale. Returns
  // the geometry it placed it for ({..., scaleX, scaleY}: CSS pixels per client pixel), or null
  // when `placed` (the last return) still holds: a cheap read while the page's layout is
  // unchanged.
  Corvane.placeOverlay = function (c, overlay, width, height, placed, after = c) {
    if (overlay.previousSibling !== after) after.after(overlay);
    const rect = c.getBoundingClientRect();
    const p = placed;
    if (p && overlay.style.display !== 'none' && p.width === width && p.height === height &&
        p.left === rect.left && p.top === rect.top && p.w === rect.width && p.h === rect.height) return null;
    const s = getComputedStyle(c);
    const px = (v) => parseFloat(v) || 0;
    const left = rect.left + px(s.borderLeftWidth) + px(s.paddingLeft);
    const top = rect.top + px(s.borderTopWidth) + px(s.paddingTop);
    const contentWidth = rect.width - px(s.borderLeftWidth) - px(s.paddingLeft) - px(s.paddingRight) - px(s.borderRightWidth);
    const contentHeight = rect.height - px(s.borderTopWidth) - px(s.paddingTop) - px(s.paddingBottom) - px(s.borderBottomWidth);
    const scaleX = contentWidth / c.width, scaleY = contentHeight / c.height;
    const o = overlay.style;
    o.width = (width * scaleX) + 'px';
    o.height = (height * scaleY) + 'px';
    o.zIndex = s.position === 'static' ? 'auto' : String((parseInt(s.zIndex, 10) || 0) + 1);
    o.display = 'block';
    // Where the overlay's containing block puts it is known only once it is there: move it
    // by what is left over.
    const at = overlay.getBoundingClientRect();
    o.left = (px(o.left) + left - at.left) + 'px';
    o.top = (px(o.top) + top - at.top) + 'px';
    return {width, height, left: rect.left, top: rect.top, w: rect.width, h: rect.height, scaleX, scaleY};
  };

  class Renderer {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext('2d');
      this.stage = null;   // 2D way: canvas of the picture's own size (for scaling)
      this.image = null;   // 2D way: the unpacked picture
      // WebGL2 way: made soon after the control (the first picture should not wait for the
      // shader), or at the first picture; null when not available.
      this.gl = undefined;
      this.mode = null;
      this.layout = null;
      this.drawn = 0;
      this.firstDrawnAt = null;
      this.placed = null;  // the geometry the overlay was last placed for
      // Told which way pictures will be drawn ('webgl2' or '2d') once that is known, and again
      // when it changes: the host sends pictures for the 2D way as RGBA, ready for the canvas.
      this.onWay = null;
      setTimeout(() => this.chooseWay(), 0);
    }

    chooseWay() {
      if (this.gl !== undefined) return;
      this.gl = makeGl();
      if (this.onWay) this.onWay(this.gl ? 'webgl2' : '2d');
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

    // Returns a promise for a JPEG, which is drawn once the browser has decoded it.
    picture(h, bytes) {
      // The way is chosen (and told to the host) before the first picture of any layout.
      this.chooseWay();
      if (h.layout === JPEG) return this.jpeg(h, bytes);
      if (!drawable(h, bytes)) return;
      this.layout = h.layout;
      this.drawn++;
      if (this.firstDrawnAt === null) this.firstDrawnAt = performance.now();
      // The part of the draw size inside the control; a canvas not in a document shows nothing
      // anyway and has no place for an overlay.
      const width = Math.min(h.drawWidth, this.canvas.width);
      const height = Math.min(h.drawHeight, this.canvas.height);
      if (this.gl && h.layout !== RGBA && this.canvas.isConnected && width > 0 && height > 0) {
        if (this.gl.draw(h, bytes, width, height)) {
          this.showOverlay(width, height);
          this.mode = 'webgl2';
          return;
        }
      }
      // A lost context is not brought back: the 2D way draws from now on.
      if (this.gl && this.gl.lost) this.dropGl();
      this.picture2d(h, bytes);
      this.mode = '2d';
    }

    dropGl() {
      if (!this.gl) return;
      this.gl.canvas.remove();
      this.gl = null;
      this.placed = null;
      if (this.onWay) this.onWay('2d');
    }

    // Lays the GL canvas over the top-left width x height client pixels of the control's
    // canvas (Corvane.placeOverlay).
    showOverlay(width, height) {
      const overlay = this.gl.canvas;
      if (!overlay.classList.contains('corvane-picture')) {
        overlay.className = 'corvane-picture';
        overlay.setAttribute('aria-hidden', 'true');
        overlay.style.cssText = OVERLAY_STYLE;
        this.gl.onLost = () => { overlay.style.display = 'none'; };
      }
      this.placed = Corvane.placeOverlay(this.canvas, overlay, width, height, this.placed) || this.placed;
    }

    // The element that shows the pictures over the canvas (the WebGL canvas), or null when they
    // are drawn on the canvas itself.
    get overlay() {
      return this.mode === 'webgl2' && this.gl ? this.gl.canvas : null;
    }

    // Pictures stop for now (units come instead): the overlay is hidden until the next one.
    hide() {
      if (this.gl) this.gl.canvas.style.display = 'none';
      this.placed = null;
    }

    // A JPEG as the camera sent it, decoded by the browser's image decoder (off the page's
    // thread) and drawn scaled to the draw size on the canvas.
    async jpeg(h, bytes) {
      if (h.drawWidth === 0 || h.drawHeight === 0 || h.drawWidth > MAX_SIDE || h.drawHeight > MAX_SIDE) return;
      const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/jpeg'}));
      try {
        this.hide();
        this.layout = JPEG;
        this.mode = '2d';
        this.drawn++;
        if (this.firstDrawnAt === null) this.firstDrawnAt = performance.now();
        this.context.drawImage(bitmap, 0, 0, h.drawWidth, h.drawHeight);
      } finally {
        bitmap.close();
      }
    }

    picture2d(h, bytes) {
      if (h.layout === RGBA && h.stride === h.width * 4) {
        // Ready for the canvas as it came: no pixel passes through script.
        this.image = new ImageData(new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, h.stride * h.height),
                                   h.width, h.height);
      } else {
        if (!this.image || this.image.width !== h.width || this.image.height !== h.height ||
            this.image.data.buffer === bytes.buffer) {
          this.image = this.context.createImageData(h.width, h.height);
        }
        unpack(h, bytes, this.image.data);
      }
      // At its own size the picture goes straight onto the canvas; scaled, through a canvas of
      // its size.
      if (h.drawWidth === h.width && h.drawHeight === h.height) {
        this.context.putImageData(this.image, 0, 0);
        return;
      }
      if (!this.stage || this.stage.width !== h.width || this.stage.height !== h.height) {
        this.stage = document.createElement('canvas');
        this.stage.width = h.width;
        this.stage.height = h.height;
      }
      this.stage.getContext('2d').putImageData(this.image, 0, 0);
      this.context.drawImage(this.stage, 0, 0, h.drawWidth, h.drawHeight);
    }

    // The live view ended: the control's paint shows again.
    release() {
      this.stage = null;
      this.image = null;
      if (this.gl) this.gl.canvas.style.display = 'none';
      this.placed = null;
    }
  }

  Renderer.softwareWebGl = false;
  Corvane.Renderer = Renderer;
})(window.Corvane = window.Corvane || {});
