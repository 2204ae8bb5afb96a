// Fills the placeholder page from the program.
(async () => {
  const host = window.__host__;
  if (!host) return;
  const info = await host.invoke('core_info');
  document.getElementById('app-name').textContent = info.name;
  document.getElementById('app-version').textContent = info.version;
})();
