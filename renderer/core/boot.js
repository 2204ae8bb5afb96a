// Starts the page last, once every other script has run. A failed start still shows the window.
try {
  await window.core.start();
} catch (e) {
  console.error('start:', e);
  window.core.invoke('ui_ready').catch(() => {});
}
