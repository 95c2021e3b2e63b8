// The motion-cell overlay over the live view: the 8 x 8 grid and the marks of the motion mask
// as the host describes them ({op:'cells', shown, width, height, yuv, rects: [[x, y, w, h,
// mark], ...]} in picture pixels), drawn as an SVG of the picture's size that is scaled with
// the picture to its draw size and laid over it (no canvas: a page's own look-up of canvases
// finds only the controls). It is apart from the picture, so a change
// shows at once, also while the picture is frozen.
//
// Usage:
//   const cells = new Corvane.CellsOverlay(canvas);
//   cells.update(message);                   // the host's 'cells' message
//   cells.place(drawWidth, drawHeight, under); // with every picture or unit; under: the
//                                            // picture's own overlay element, or null
//   cells.hide();                            // the live view ended
(function (Corvane) {
  'use strict';

  // The colours the picture would show: in draw mode YUV the grid and marks zero the samples
  // they cover (a dark green once turned into RGB); in RGB a grey grid and green marks.
  const COLOURS = {yuv: {grid: 'rgb(0,136,0)', mark: 'rgb(0,136,0)'},
                   rgb: {grid: 'rgb(167,167,167)', mark: 'rgb(0,255,0)'}};

  const STYLE = 'position:absolute;display:none;pointer-events:none;margin:0;border:0;' +
                'padding:0;box-sizing:content-box;max-width:none;max-height:none;' +
                'transform:none;left:0;top:0;overflow:hidden;';
  const LAYER_STYLE = 'position:absolute;left:0;top:0;margin:0;border:0;padding:0;' +
                      'max-width:none;max-height:none;overflow:hidden;';
  const SVG = 'http://www.w3.org/2000/svg';

  class CellsOverlay {
    constructor(canvas) {
      this.canvas = canvas;
      this.message = null;
      this.clip = null;
      this.layer = null;
      this.placed = null;
      this.draw = null;   // the draw size of the picture shown last
      this.under = null;
    }

    update(message) {
      this.message = message;
      if (!message.shown) {
        this.hide();
        return;
      }
      if (!this.clip) {
        this.clip = document.createElement('div');
        this.clip.className = 'corvane-cells';
        this.clip.setAttribute('aria-hidden', 'true');
        this.clip.style.cssText = STYLE;
        this.layer = document.createElementNS(SVG, 'svg');
        this.layer.setAttribute('preserveAspectRatio', 'none');
        this.layer.setAttribute('shape-rendering', 'crispEdges');
        this.layer.style.cssText = LAYER_STYLE;
        this.clip.appendChild(this.layer);
      }
      const l = this.layer;
      l.setAttribute('viewBox', `0 0 ${message.width} ${message.height}`);
      const colours = message.yuv ? COLOURS.yuv : COLOURS.rgb;
      const shapes = document.createDocumentFragment();
      for (const [x, y, w, h, mark] of message.rects) {
        const r = document.createElementNS(SVG, 'rect');
        r.setAttribute('x', x);
        r.setAttribute('y', y);
        r.setAttribute('width', w);
        r.setAttribute('height', h);
        r.setAttribute('fill', mark ? colours.mark : colours.grid);
        shapes.appendChild(r);
      }
      l.replaceChildren(shapes);
      this.placed = null;
      if (this.draw) this.place(this.draw.width, this.draw.height, this.under);
    }

    // Over the top-left drawWidth x drawHeight part of the canvas (clipped to it), above the
    // picture's own overlay.
    place(drawWidth, drawHeight, under) {
      this.draw = {width: drawWidth, height: drawHeight};
      this.under = under;
      if (!this.message || !this.message.shown || !this.clip) return;
      const c = this.canvas;
      if (!c.isConnected || drawWidth === 0 || drawHeight === 0) {
        this.clip.style.display = 'none';
        this.placed = null;
        return;
      }
      const width = Math.min(drawWidth, c.width), height = Math.min(drawHeight, c.height);
      const after = under && under.isConnected && under.previousSibling === c ? under : c;
      const placed = Corvane.placeOverlay(c, this.clip, width, height, this.placed, after);
      if (!placed) return;
      this.placed = placed;
      this.layer.style.width = (drawWidth * placed.scaleX) + 'px';
      this.layer.style.height = (drawHeight * placed.scaleY) + 'px';
    }

    hide() {
      if (this.clip) this.clip.style.display = 'none';
      this.placed = null;
      this.draw = null;
    }
  }

  Corvane.CellsOverlay = CellsOverlay;
})(window.Corvane = window.Corvane || {});
