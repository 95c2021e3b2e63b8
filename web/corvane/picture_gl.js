// Pictures of the live view drawn with WebGL2: the packed bytes go to the GPU as they came,
// and the fragment shader unpacks them (I420 and YUY2 to RGB, BGRA, BGR, 5-6-5, 5-5-5) while
// scaling to the draw size.
//
// Usage:
//   const gl = Corvane.GlPicture.create();   // null when WebGL2 is not available
//   const ok = gl.draw(header, bytes, w, h); // false: the context is gone, use another way
//   gl.canvas                                // w x h: the top-left part of the picture scaled
//                                            // to drawWidth x drawHeight; shown as it is
//   gl.lost                                  // true once the context was lost
//   gl.software                              // the browser renders WebGL without a GPU
//
// The picture's bytes are one texture of the rows as they are (stride x height bytes; an I420
// picture's chroma planes two more), so no row is read past the picture: the shader fetches
// the texels of the source pixel with texelFetch. Scaling picks the nearest source pixel.
(function (Corvane) {
  'use strict';

  const VERTEX = `#version 300 es
in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

  // Layout numbers as the host sends them: 1 I420, 8 YUY2, 64 BGRA, 512 BGR, 1024 5-5-5,
  // 2048 5-6-5.
  // Rows whose length is a multiple of four bytes (YUY2 of an even width, BGRA: what the host
  // sends) come as an RGBA8 texture, one texel for a YUY2 pair or a BGRA pixel: one fetch per
  // pixel drawn, and the upload path every implementation makes fast. Other rows come as bytes.
  const FRAGMENT = `#version 300 es
precision highp float;
precision highp int;
uniform highp usampler2D bytes;
uniform highp usampler2D chromaU;
uniform highp usampler2D chromaV;
uniform highp sampler2D words;
uniform bool wordRows;
uniform int packing;
uniform ivec2 pictureSize;
uniform ivec2 drawSize;
uniform int shownRows;
out vec4 colour;

uint at(int x, int y) { return texelFetch(bytes, ivec2(x, y), 0).r; }

void main() {
  // Window coordinates count rows from the bottom; the picture's first row is the top one.
  int dx = int(gl_FragCoord.x);
  int dy = shownRows - 1 - int(gl_FragCoord.y);
  int x = min(dx * pictureSize.x / drawSize.x, pictureSize.x - 1);
  int y = min(dy * pictureSize.y / drawSize.y, pictureSize.y - 1);
  vec3 rgb;
  if (packing == 1 || packing == 8) {
    float Y, U, V;
    if (packing == 1) {
      Y = float(at(x, y));
      U = float(texelFetch(chromaU, ivec2(x >> 1, y >> 1), 0).r);
      V = float(texelFetch(chromaV, ivec2(x >> 1, y >> 1), 0).r);
    } else if (wordRows) {
      vec4 pair = texelFetch(words, ivec2(x >> 1, y), 0) * 255.0;
      Y = (x & 1) == 0 ? pair.r : pair.b;
      U = pair.g;
      V = pair.a;
    } else {
      int pair = (x >> 1) * 4;
      Y = float(at(pair + (x & 1) * 2, y));
      U = float(at(pair + 1, y));
      V = float(at(pair + 3, y));
    }
    Y = 1.164 * (Y - 16.0);
    U -= 128.0;
    V -= 128.0;
    rgb = vec3(Y + 1.596 * V, Y - 0.392 * U - 0.813 * V, Y + 2.017 * U) / 255.0;
  } else if (packing == 64) {
    rgb = wordRows ? texelFetch(words, ivec2(x, y), 0).bgr
                   : vec3(at(x * 4 + 2, y), at(x * 4 + 1, y), at(x * 4, y)) / 255.0;
  } else if (packing == 512) {
    rgb = vec3(at(x * 3 + 2, y), at(x * 3 + 1, y), at(x * 3, y)) / 255.0;
  } else {
    uint v = at(x * 2, y) | (at(x * 2 + 1, y) << 8u);
    uvec3 c = packing == 2048 ? uvec3((v >> 11u) << 3u, ((v >> 5u) & 63u) << 2u, (v & 31u) << 3u)
                             : uvec3(((v >> 10u) & 31u) << 3u, ((v >> 5u) & 31u) << 3u, (v & 31u) << 3u);
    rgb = vec3(c) / 255.0;
  }
  colour = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}`;

  function compile(gl, type, source) {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    return shader;
  }

  class GlPicture {
    static create() {
      try {
        const canvas = document.createElement('canvas');
        // Shown directly: nothing to blend with behind it, and no copy kept for reading back.
        const gl = canvas.getContext('webgl2', {alpha: false, antialias: false, depth: false,
                                                stencil: false, preserveDrawingBuffer: false});
        return gl ? new GlPicture(canvas, gl) : null;
      } catch (e) {
        return null;
      }
    }

    constructor(canvas, gl) {
      this.canvas = canvas;
      this.gl = gl;
      this.lost = false;
      // A software rasteriser (no GPU): every picture is rendered by the CPU and read back for
      // the compositor, which costs more than unpacking it in script.
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const renderer = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : '';
      this.software = /SwiftShader|llvmpipe|softpipe|software/i.test(renderer);
      this.onLost = null;   // called once when the context is lost
      canvas.addEventListener('webglcontextlost', (e) => {
        e.preventDefault();
        this.lost = true;
        if (this.onLost) this.onLost();
      });
      this.program = gl.createProgram();
      gl.attachShader(this.program, compile(gl, gl.VERTEX_SHADER, VERTEX));
      gl.attachShader(this.program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT));
      gl.linkProgram(this.program);
      if (!gl.getProgramParameter(this.program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(this.program));
      gl.useProgram(this.program);
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
      const corner = gl.getAttribLocation(this.program, 'corner');
      gl.enableVertexAttribArray(corner);
      gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
      const texture = (unit) => {
        const t = gl.createTexture();
        gl.activeTexture(gl.TEXTURE0 + unit);
        gl.bindTexture(gl.TEXTURE_2D, t);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
        return {texture: t, unit, width: 0, height: 0};
      };
      this.byteTexture = texture(0);   // R8UI: one texel per byte
      this.wordTexture = texture(1);   // RGBA8: one texel per four bytes
      this.uTexture = texture(2);      // R8UI: the chroma planes of I420
      this.vTexture = texture(3);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      // Every sampler always sees a complete texture, also those the picture does not use.
      for (const t of [this.byteTexture, this.uTexture, this.vTexture]) {
        this.upload(t, 1, 1, gl.R8UI, gl.RED_INTEGER, new Uint8Array(1));
      }
      this.upload(this.wordTexture, 1, 1, gl.RGBA8, gl.RGBA, new Uint8Array(4));
      this.where = {};
      for (const name of ['bytes', 'chromaU', 'chromaV', 'words', 'wordRows', 'packing', 'pictureSize',
                          'drawSize', 'shownRows']) {
        this.where[name] = gl.getUniformLocation(this.program, name);
      }
      gl.uniform1i(this.where.bytes, 0);
      gl.uniform1i(this.where.words, 1);
      gl.uniform1i(this.where.chromaU, 2);
      gl.uniform1i(this.where.chromaV, 3);
    }

    upload(target, width, height, internal, format, data) {
      const gl = this.gl;
      gl.activeTexture(gl.TEXTURE0 + target.unit);
      if (target.width !== width || target.height !== height) {
        gl.texImage2D(gl.TEXTURE_2D, 0, internal, width, height, 0, format, gl.UNSIGNED_BYTE, data);
        target.width = width;
        target.height = height;
      } else {
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, format, gl.UNSIGNED_BYTE, data);
      }
    }

    // width x height: how much of the draw size is shown (the part inside the control).
    draw(h, bytes, width, height) {
      const gl = this.gl;
      if (this.lost || gl.isContextLost()) { this.lost = true; return false; }
      if (this.canvas.width !== width) this.canvas.width = width;
      if (this.canvas.height !== height) this.canvas.height = height;
      gl.viewport(0, 0, width, height);
      const data = bytes.subarray(0, h.stride * h.height);
      const wordRows = h.stride % 4 === 0 && (h.layout === 8 || h.layout === 64);
      if (wordRows) this.upload(this.wordTexture, h.stride / 4, h.height, gl.RGBA8, gl.RGBA, data);
      else this.upload(this.byteTexture, h.stride, h.height, gl.R8UI, gl.RED_INTEGER, data);
      if (h.layout === 1) {
        const cw = (h.width + 1) >> 1, ch = (h.height + 1) >> 1, u = h.stride * h.height;
        this.upload(this.uTexture, cw, ch, gl.R8UI, gl.RED_INTEGER, bytes.subarray(u, u + cw * ch));
        this.upload(this.vTexture, cw, ch, gl.R8UI, gl.RED_INTEGER, bytes.subarray(u + cw * ch, u + 2 * cw * ch));
      }
      gl.uniform1i(this.where.wordRows, wordRows ? 1 : 0);
      gl.uniform1i(this.where.packing, h.layout);
      gl.uniform2i(this.where.pictureSize, h.width, h.height);
      gl.uniform2i(this.where.drawSize, h.drawWidth, h.drawHeight);
      gl.uniform1i(this.where.shownRows, height);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      return !gl.isContextLost();
    }
  }

  Corvane.GlPicture = GlPicture;
})(window.Corvane = window.Corvane || {});
