// The test page's own script: follows the deep-link event and the window's
// focus so that the end-to-end tests can read what reached the page.
const state = { deepLinks: [], focusEvents: 0, listening: false };
window.__torvelTestPage = state;

window.addEventListener('focus', () => { state.focusEvents += 1; });

function showLink(urls) {
  state.deepLinks.push(urls);
  document.getElementById('deep-link-count').textContent = String(state.deepLinks.length);
  const item = document.createElement('li');
  item.textContent = JSON.stringify(urls);
  document.getElementById('deep-links').appendChild(item);
}

const bridge = window.__TORVEL_IPC__;
if (!bridge) {
  document.getElementById('bridge-state').textContent = 'missing';
} else {
  bridge.listen('deep-link://new-url', (event) => showLink(event.payload)).then(() => {
    state.listening = true;
    document.getElementById('bridge-state').textContent = 'ready';
  }, (error) => {
    document.getElementById('bridge-state').textContent = 'failed: ' + error;
  });
}
