// The control's dialogs (the about box, the property page) as HTML dialogs, modal in the page.
//
// Usage:
//   Corvane.showDialog({kind: 'about', caption, lines: [...], ok: 'OK'});
//
// The control does not wait for the dialog: the host's UI thread keeps running while it is
// open, and OK only closes it.
(function (Corvane) {
  'use strict';

  function style() {
    if (document.getElementById('corvane-dialog-style')) return;
    const s = document.createElement('style');
    s.id = 'corvane-dialog-style';
    s.textContent = `
      dialog.corvane-dialog { padding: 0; border: 1px solid #888; font: 13px sans-serif;
        min-width: 18em; background: #f0f0f0; color: #000; }
      dialog.corvane-dialog h1 { margin: 0; padding: 4px 8px; font: bold 13px sans-serif;
        background: #0a64d8; color: #fff; }
      dialog.corvane-dialog p { margin: 10px 12px; }
      dialog.corvane-dialog form { text-align: right; margin: 10px 12px; }
      dialog.corvane-dialog button { min-width: 6em; }`;
    document.head.appendChild(s);
  }

  Corvane.showDialog = function (description) {
    style();
    const dialog = document.createElement('dialog');
    dialog.className = 'corvane-dialog';
    dialog.dataset.kind = description.kind || '';
    const title = document.createElement('h1');
    title.textContent = description.caption || '';
    dialog.appendChild(title);
    for (const line of description.lines || []) {
      const p = document.createElement('p');
      p.textContent = line;
      dialog.appendChild(p);
    }
    const form = document.createElement('form');
    form.method = 'dialog';
    const ok = document.createElement('button');
    ok.textContent = description.ok || 'OK';
    ok.value = 'ok';
    form.appendChild(ok);
    dialog.appendChild(form);
    dialog.addEventListener('close', () => dialog.remove());
    document.body.appendChild(dialog);
    dialog.showModal();
    ok.focus();
    return dialog;
  };
})(window.Corvane = window.Corvane || {});
