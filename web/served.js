// A classic script, so it runs where the page's module scripts cannot: opened straight from a
// file, the browser refuses to load the player's modules and its wasm, and this says so.
'use strict';
if (window.location.protocol === 'file:') {
  document.addEventListener('DOMContentLoaded', () => {
    document.getElementById('title').textContent = 'Korvatune';
    document.getElementById('message').textContent =
      'This page must be served over HTTP: browsers do not run its player from a file. ' +
      'In the source folder, run scripts/serve-web and open the address it prints.';
  });
}
