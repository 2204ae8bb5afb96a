// Line icons of the page core: 24-unit grid, stroke 1.8, round caps and joins.
(function () {
  'use strict';
  const paths = {
    home: '<path d="M3.5 10.5 12 4l8.5 6.5"/><path d="M5.5 9v10.5h13V9"/><path d="M10 19.5v-5h4v5"/>',
    settings: '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M21.2 12h-2.4M5.2 12H2.8M18.5 5.5l-1.7 1.7M7.2 16.8l-1.7 1.7M18.5 18.5l-1.7-1.7M7.2 7.2 5.5 5.5"/><circle cx="12" cy="12" r="6.8"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5"/><path d="M12 7.6v.1"/>',
    search: '<circle cx="11" cy="11" r="6.5"/><path d="m20 20-4.4-4.4"/>',
    edit: '<path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16v4Z"/><path d="m13.5 6.5 4 4"/>',
    trash: '<path d="M4 7h16"/><path d="M9.5 7V4.5h5V7"/><path d="M6.5 7l.9 12.5h9.2L17.5 7"/><path d="M10 11v5M14 11v5"/>',
    pin: '<path d="M9 4h6l-1 5 3.5 3.5v1.5h-11v-1.5L10 9 9 4Z"/><path d="M12 14v6"/>',
    copy: '<rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2.2"/><path d="M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5"/>',
    min: '<path d="M5.5 12h13"/>',
    grid: '<rect x="4" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5"/>',
    paste: '<path d="M9 4.5H7a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-12a2 2 0 0 0-2-2h-2"/><rect x="9" y="3" width="6" height="3.5" rx="1.2"/><path d="M9 12h6M9 15.5h4"/>',
    eye: '<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z"/><circle cx="12" cy="12" r="3"/>',
    palette: '<path d="M12 3.5a8.5 8.5 0 1 0 0 17c1.2 0 1.8-.8 1.8-1.7 0-1.3-1.1-1.6-1.1-2.8 0-1 .8-1.7 1.8-1.7h2.2a3.8 3.8 0 0 0 3.8-3.8C20.5 6.7 16.7 3.5 12 3.5Z"/><circle cx="7.8" cy="11" r=".9"/><circle cx="10.5" cy="7.5" r=".9"/><circle cx="15" cy="7.8" r=".9"/>',
    ontop: '<rect x="3.5" y="9" width="11" height="11" rx="2"/><path d="M9.5 9V6a2 2 0 0 1 2-2h6.5a2 2 0 0 1 2 2v6.5a2 2 0 0 1-2 2h-3.5"/>',
    note: '<path d="M6 3.5h8.5L19 8v12.5H6Z"/><path d="M14 3.5V8.5h5"/><path d="M9 13h6.5M9 16.5h4.5"/>',
    power: '<path d="M12 3.5v8"/><path d="M7.2 6.6a7.5 7.5 0 1 0 9.6 0"/>',
    coffee: '<path d="M4.5 9.5h12v5a5 5 0 0 1-5 5h-2a5 5 0 0 1-5-5v-5Z"/><path d="M16.5 11h1.5a2.5 2.5 0 0 1 0 5h-1.8"/><path d="M8.5 3.5v2.5M12.5 3.5v2.5"/>',
    crop: '<path d="M7 3v14h14"/><path d="M3 7h14v14"/>',
    lock: '<rect x="5" y="10.5" width="14" height="10" rx="2.2"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/><path d="M12 14.5v2"/>',
    ruler: '<path d="M3.5 16.5 16.5 3.5l4 4-13 13-4-4Z"/><path d="m8 12 2 2M11 9l1.5 1.5M14 6l2 2"/>',
    scan: '<path d="M4 8.5V6a2 2 0 0 1 2-2h2.5M15.5 4H18a2 2 0 0 1 2 2v2.5M20 15.5V18a2 2 0 0 1-2 2h-2.5M8.5 20H6a2 2 0 0 1-2-2v-2.5"/><path d="M7.5 12h9"/>',
    widget: '<rect x="4" y="4" width="7" height="7" rx="1.6"/><rect x="4" y="13" width="7" height="7" rx="1.6"/><rect x="13" y="13" width="7" height="7" rx="1.6"/><path d="m16.5 3.8 3.7 3.7-3.7 3.7-3.7-3.7Z"/>',
    chip: '<rect x="6.5" y="6.5" width="11" height="11" rx="2"/><rect x="9.5" y="9.5" width="5" height="5" rx=".8"/><path d="M9.5 3.5v3M14.5 3.5v3M9.5 17.5v3M14.5 17.5v3M3.5 9.5h3M3.5 14.5h3M17.5 9.5h3M17.5 14.5h3"/>',
    pulse: '<path d="M3 12h4l2.5-6 5 12 2.5-6h4"/>',
    check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
    rocket: '<path d="M14.5 4.5c2.5-1 4.5-1 5-.1.9.5.9 2.5-.1 5-1.2 3-4 6-7.4 7.6l-3-3C10.6 10.6 11.6 5.7 14.5 4.5Z"/><path d="M9 14l-2.5-.6L4 15.5l3.8.7M10.5 17.5l.6 2.5 2.1-2.5-.7-3.8"/><circle cx="15.5" cy="8.5" r="1.4"/><path d="M6 18c-1 .5-1.7 1.3-2 2.5 1.2-.3 2-1 2.5-2"/>',
    cloud: '<path d="M7 18.5h10a4 4 0 0 0 .6-8A5.5 5.5 0 0 0 6.9 9.6 4.5 4.5 0 0 0 7 18.5Z"/>',
    puzzle: '<path d="M5 8h3.2a2.3 2.3 0 1 1 4.6 0H16v3.2a2.3 2.3 0 1 1 0 4.6V19H5v-3.5a2.3 2.3 0 1 0 0-4.5Z"/>',
    bar: '<path d="M5 20V13M10 20V8M15 20v-5M20 20V5"/>',
    max: '<rect x="5.5" y="5.5" width="13" height="13" rx="1.6"/>',
    close: '<path d="m6 6 12 12M18 6 6 18"/>',
    download: '<path d="M12 4v11"/><path d="m7.5 10.5 4.5 4.5 4.5-4.5"/><path d="M4.5 19.5h15"/>',
    pause: '<rect x="6.5" y="5" width="3.5" height="14" rx="1"/><rect x="14" y="5" width="3.5" height="14" rx="1"/>',
    play: '<path d="M7.5 5.2v13.6a.8.8 0 0 0 1.2.7l10.6-6.8a.8.8 0 0 0 0-1.4L8.7 4.5a.8.8 0 0 0-1.2.7Z"/>',
    folder: '<path d="M3.5 7a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2Z"/>',
    file: '<path d="M6 3.5h8.5L19 8v12.5H6Z"/><path d="M14 3.5V8.5h5"/>',
    link: '<path d="M10 14a4 4 0 0 0 5.7 0l3.3-3.3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0L5 13.3A4 4 0 0 0 10.7 19l1-1"/>',
    refresh: '<path d="M19.5 12a7.5 7.5 0 0 1-13.2 4.9"/><path d="M4.5 12a7.5 7.5 0 0 1 13.2-4.9"/><path d="M18 3.5v3.8h-3.8M6 20.5v-3.8h3.8"/>',
    monitor: '<rect x="3" y="4.5" width="18" height="12" rx="2"/><path d="M9 20.5h6M12 16.5v4"/>',
    plug: '<path d="M9 3.5v4M15 3.5v4"/><path d="M6.5 7.5h11v3a5.5 5.5 0 0 1-11 0Z"/><path d="M12 16v4.5"/>',
    shield: '<path d="M12 3.5 19 6v5.5c0 4.4-3 7.8-7 9-4-1.2-7-4.6-7-9V6Z"/><path d="m9 12 2.2 2.2L15.5 10"/>',
    unlink: '<path d="M10 14a4 4 0 0 0 5.7 0l3.3-3.3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0L5 13.3A4 4 0 0 0 10.7 19l1-1"/><path d="M4 4l16 16"/>',
    film: '<rect x="3.5" y="4" width="17" height="16" rx="2"/><path d="M7.5 4v16M16.5 4v16M3.5 8.5h4M3.5 15.5h4M16.5 8.5h4M16.5 15.5h4M7.5 12h9"/>',
    music: '<path d="M9 17.5V5.5l11-2v12"/><circle cx="6.5" cy="17.5" r="2.5"/><circle cx="17.5" cy="15.5" r="2.5"/>',
    image: '<rect x="3.5" y="4.5" width="17" height="15" rx="2"/><circle cx="9" cy="9.5" r="1.7"/><path d="m4 17.5 5-5 3.5 3.5 2.5-2.5 5 4.5"/>',
    box: '<path d="M3.8 7.5 12 3.5l8.2 4v9L12 20.5l-8.2-4Z"/><path d="M3.8 7.5 12 11.5l8.2-4M12 11.5v9"/>',
    zip: '<path d="M6 3.5h8.5L19 8v12.5H6Z"/><path d="M11 3.5v2h2v2h-2v2h2v2h-2"/><rect x="10" y="13.5" width="3" height="3.5" rx=".8"/>',
    magnet: '<path d="M5 4.5v7a7 7 0 0 0 14 0v-7h-4.5v7a2.5 2.5 0 0 1-5 0v-7Z"/><path d="M5 8.5h4.5M14.5 8.5H19"/>',
    game: '<path d="M7.5 7h9a4.5 4.5 0 0 1 4.4 5.5l-.8 3.6a2.3 2.3 0 0 1-4 .9L14.5 15h-5L7.9 17a2.3 2.3 0 0 1-4-.9l-.8-3.6A4.5 4.5 0 0 1 7.5 7Z"/><path d="M8 10v3M6.5 11.5h3"/><path d="M15.5 10.5v.1M17.5 12.5v.1"/>',
    laptop: '<rect x="5" y="5" width="14" height="10" rx="1.6"/><path d="M2.5 19h19l-2-4h-15Z"/>',
    desktop: '<rect x="3" y="4" width="18" height="12.5" rx="2"/><path d="M8 20.5h8M10 16.5l-.5 4M14 16.5l.5 4"/>',
    server: '<rect x="4" y="4" width="16" height="6.5" rx="1.8"/><rect x="4" y="13.5" width="16" height="6.5" rx="1.8"/><path d="M7.5 7.2h.1M7.5 16.8h.1M11 7.2h5.5M11 16.8h5.5"/>',
    users: '<circle cx="9" cy="8.5" r="3.5"/><path d="M3 19.5a6 6 0 0 1 12 0"/><path d="M15.5 5.2a3.5 3.5 0 0 1 0 6.6M17.5 14.3a6 6 0 0 1 3.5 5.2"/>',
    key: '<circle cx="8" cy="15" r="4"/><path d="m11 12 8.5-8.5M16.5 6.5l2.5 2.5M14 9l2 2"/>',
    wifi: '<path d="M3 9a13 13 0 0 1 18 0"/><path d="M6 12.5a8.5 8.5 0 0 1 12 0"/><path d="M9 16a4 4 0 0 1 6 0"/><path d="M12 19.5v.1"/>',
    enter: '<path d="M14 4.5h3.5a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2H14"/><path d="M4 12h11"/><path d="m11 8 4 4-4 4"/>',
    exit: '<path d="M10 4.5H6.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2H10"/><path d="M9 12h11"/><path d="m16 8 4 4-4 4"/>',
    more: '<path d="M5.5 12h.1M12 12h.1M18.5 12h.1"/>',
    star: '<path d="m12 3.8 2.5 5.2 5.6.7-4.1 3.9 1 5.6L12 16.5l-5 2.7 1-5.6-4.1-3.9 5.6-.7Z"/>',
    clock: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
    chat: '<path d="M4 6.5a2.5 2.5 0 0 1 2.5-2.5h11A2.5 2.5 0 0 1 20 6.5v8a2.5 2.5 0 0 1-2.5 2.5H10l-4.5 3.5V17A2.5 2.5 0 0 1 4 14.5Z"/>',
    keyboard: '<rect x="2.5" y="6" width="19" height="12" rx="2"/><path d="M6 9.5h.1M9.3 9.5h.1M12.6 9.5h.1M15.9 9.5h.1M18 9.5h.1M6 12.5h.1M9.3 12.5h.1M12.6 12.5h.1M15.9 12.5h.1M18 12.5h.1M8 15h8"/>',
    grip: '<path d="M9 6h.1M15 6h.1M9 12h.1M15 12h.1M9 18h.1M15 18h.1"/>',
    fold: '<path d="m7 5 5 5 5-5M7 19l5-5 5 5"/>',
    unfold: '<path d="m7 9 5-5 5 5M7 15l5 5 5-5"/>',
    upload: '<path d="M12 16V5"/><path d="m7.5 9.5 4.5-4.5 4.5 4.5"/><path d="M4.5 19.5h15"/>',
  };

  function svg(name, classes) {
    const body = paths[name] || paths.info;
    const cls = 'ico ' + (classes || 'w-4 h-4');
    return `<svg class="${cls}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ` +
      `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
  }

  // Replaces each <i data-icon> placeholder by its drawing, keeping size classes given in markup.
  function coreIconHydrate(root) {
    const scope = root || document;
    for (const el of [...scope.querySelectorAll('i[data-icon]')]) {
      const inWinButton = el.closest && el.closest('[data-win]');
      const classes = el.getAttribute('class') || (inWinButton ? 'w-3.5 h-3.5' : 'w-4 h-4');
      const tpl = document.createElement('template');
      tpl.innerHTML = svg(el.dataset.icon, classes);
      const node = tpl.content.firstElementChild;
      if (el.id) node.id = el.id;
      el.replaceWith(node);
    }
  }

  window.coreIcons = { svg, paths };
  window.coreIconHydrate = coreIconHydrate;
})();
