// The control's context menu as an HTML menu.
//
// Usage:
//   Corvane.showMenu(canvas, {x, y, items}, (id) => conn.post({op: 'command', ctl, cmd: id}));
//
// Items come from the control with their enabled and checked states: [{id, label, enabled,
// checked, items?} | {separator: true}]. A click on an enabled item calls choose(id) and closes
// the menu; a click elsewhere or Escape closes it without a choice. At most one menu is open.
(function (Corvane) {
  'use strict';

  let open = null;

  function close() {
    if (!open) return;
    open.remove();
    document.removeEventListener('mousedown', outside, true);
    document.removeEventListener('keydown', escape, true);
    open = null;
  }
  function outside(event) { if (open && !open.contains(event.target)) close(); }
  function escape(event) { if (event.key === 'Escape') close(); }

  function list(items, choose) {
    const ul = document.createElement('ul');
    ul.className = 'corvane-menu';
    ul.setAttribute('role', 'menu');
    for (const item of items) {
      const li = document.createElement('li');
      if (item.separator) {
        li.className = 'corvane-separator';
        li.setAttribute('role', 'separator');
        ul.appendChild(li);
        continue;
      }
      li.textContent = item.label;
      li.dataset.id = item.id;
      li.setAttribute('role', item.items ? 'menuitem' : 'menuitemcheckbox');
      li.setAttribute('aria-disabled', String(!item.enabled));
      li.setAttribute('aria-checked', String(!!item.checked));
      if (!item.enabled) li.classList.add('corvane-disabled');
      if (item.checked) li.classList.add('corvane-checked');
      if (item.items) {
        li.classList.add('corvane-submenu');
        li.appendChild(list(item.items, choose));
      } else if (item.enabled) {
        li.addEventListener('click', (event) => {
          event.stopPropagation();
          close();
          choose(item.id);
        });
      }
      ul.appendChild(li);
    }
    return ul;
  }

  function style() {
    if (document.getElementById('corvane-menu-style')) return;
    const s = document.createElement('style');
    s.id = 'corvane-menu-style';
    s.textContent = `
      .corvane-menu { position: absolute; z-index: 2147483647; margin: 0; padding: 2px 0;
        list-style: none; background: #f0f0f0; border: 1px solid #888; font: 13px sans-serif;
        color: #000; min-width: 10em; box-shadow: 2px 2px 4px rgba(0,0,0,.3); }
      .corvane-menu li { position: relative; padding: 3px 20px 3px 22px; cursor: default;
        white-space: nowrap; }
      .corvane-menu li:hover:not(.corvane-disabled):not(.corvane-separator) { background: #0a64d8; color: #fff; }
      .corvane-menu .corvane-disabled { color: #999; }
      .corvane-menu .corvane-checked::before { content: '\\2713'; position: absolute; left: 6px; }
      .corvane-menu .corvane-separator { padding: 0; margin: 3px 0; border-top: 1px solid #ccc; }
      .corvane-menu .corvane-submenu::after { content: '\\25B8'; position: absolute; right: 6px; }
      .corvane-menu .corvane-submenu > .corvane-menu { display: none; left: 100%; top: -3px; }
      .corvane-menu .corvane-submenu:hover > .corvane-menu { display: block; }`;
    document.head.appendChild(s);
  }

  Corvane.showMenu = function (canvas, menu, choose) {
    close();
    style();
    const rect = canvas.getBoundingClientRect();
    open = list(menu.items, choose);
    open.style.left = (rect.left + window.scrollX + menu.x) + 'px';
    open.style.top = (rect.top + window.scrollY + menu.y) + 'px';
    document.body.appendChild(open);
    document.addEventListener('mousedown', outside, true);
    document.addEventListener('keydown', escape, true);
  };
  Corvane.closeMenu = close;
})(window.Corvane = window.Corvane || {});
