// The main window's own icons, added to the page core's table. Shapes marked "f" carry a light fill.
(function () {
  'use strict';
  if (!window.coreIcons) return;
  Object.assign(window.coreIcons.paths, {
    wave: '<rect class="f" x="3" y="5" width="18" height="14" rx="4"/><path d="M6 12h.1M9 9v6M12 6.5v11M15 9v6M18 12h.1"/>',
    mic: '<rect class="f" x="8.5" y="3.5" width="7" height="11" rx="3.5"/><rect x="8.5" y="3.5" width="7" height="11" rx="3.5"/><path d="M5.5 11.5a6.5 6.5 0 0 0 13 0"/><path d="M12 18v2.5"/>',
    speaker: '<path class="f" d="M4 9.5h3.5L12 5.5v13l-4.5-4H4Z"/><path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4Z"/><path d="M15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11"/>',
    globe: '<circle class="f" cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17"/><path d="M12 3.5c2.3 2.4 3.4 5.2 3.4 8.5s-1.1 6.1-3.4 8.5c-2.3-2.4-3.4-5.2-3.4-8.5S9.7 5.9 12 3.5Z"/>',
    subs: '<rect class="f" x="3" y="5" width="18" height="14" rx="2.5"/><rect x="3" y="5" width="18" height="14" rx="2.5"/><path d="M6.5 12.5h4M13 12.5h4.5M6.5 15.5h7M15.5 15.5h2"/>',
    book: '<path class="f" d="M4 5.5a2 2 0 0 1 2-2h12.5v14H6a2 2 0 0 0-2 2Z"/><path d="M4 19.5v-14a2 2 0 0 1 2-2h12.5v14H6a2 2 0 0 0-2 2Zm0 0a2 2 0 0 0 2 1h12.5v-3.5"/>',
    spark: '<path class="f" d="M12 3.5c.6 4.2 2.3 5.9 6.5 6.5-4.2.6-5.9 2.3-6.5 6.5-.6-4.2-2.3-5.9-6.5-6.5 4.2-.6 5.9-2.3 6.5-6.5Z"/><path d="M12 3.5c.6 4.2 2.3 5.9 6.5 6.5-4.2.6-5.9 2.3-6.5 6.5-.6-4.2-2.3-5.9-6.5-6.5 4.2-.6 5.9-2.3 6.5-6.5Z"/><path d="M18.5 16v4M16.5 18h4"/>',
    cpu: '<rect class="f" x="6.5" y="6.5" width="11" height="11" rx="2"/><rect x="6.5" y="6.5" width="11" height="11" rx="2"/><path d="M10 10h4v4h-4Z"/><path d="M9.5 3.5v3M14.5 3.5v3M9.5 17.5v3M14.5 17.5v3M3.5 9.5h3M3.5 14.5h3M17.5 9.5h3M17.5 14.5h3"/>',
    move: '<circle class="f" cx="12" cy="12" r="3"/><path d="M12 3v18M3 12h18"/><path d="m9.5 5.5 2.5-2.5 2.5 2.5M9.5 18.5l2.5 2.5 2.5-2.5M5.5 9.5 3 12l2.5 2.5M18.5 9.5 21 12l-2.5 2.5"/>',
    tool: '<path class="f" d="M14.5 4a5 5 0 0 0-4.7 6.7L4 16.5a2.1 2.1 0 0 0 3 3l5.8-5.8A5 5 0 0 0 19.5 9l-3 3-3-.5-.5-3 3-3A5 5 0 0 0 14.5 4Z"/><path d="M14.5 4a5 5 0 0 0-4.7 6.7L4 16.5a2.1 2.1 0 0 0 3 3l5.8-5.8A5 5 0 0 0 19.5 9l-3 3-3-.5-.5-3 3-3A5 5 0 0 0 14.5 4Z"/>',
    stop: '<rect class="f" x="6" y="6" width="12" height="12" rx="2.5"/><rect x="6" y="6" width="12" height="12" rx="2.5"/>',
  });
})();
