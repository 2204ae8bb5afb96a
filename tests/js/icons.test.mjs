import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseHTML } from 'linkedom';

import { ICONS, applyIcons, icon } from '../../renderer/vl/icons.js';
import { makeWindow } from './support/page.mjs';

const CORE = 'home settings info search edit trash pin copy min grid paste eye palette ontop note power coffee crop lock ruler scan widget chip pulse check rocket cloud puzzle bar max close download pause play folder file link refresh monitor plug shield unlink film music image box zip magnet game laptop desktop server users key wifi enter exit more star clock chat keyboard grip fold unfold upload'.split(' ');
const APP = 'wave mic speaker globe subs book spark cpu move tool stop'.split(' ');
const VL = 'play stop mic star external trash globe book left right reload folder wave speaker check move eye x headphones flame clock pen layers cpu cloud monitor subtitles list chart repeat arrowRight inbox languages video lightbulb alert'.split(' ');

test('the three icon sets hold every name the pages use', () => {
  const w = makeWindow().load('core/icons.js');
  assert.deepEqual(Object.keys(w.coreIcons.paths).sort(), [...CORE].sort());
  w.load('app/icons.js');
  assert.equal(Object.keys(w.coreIcons.paths).length, CORE.length + APP.length);
  for (const name of APP) assert.match(w.coreIcons.paths[name], /class="f"/, name);
  assert.deepEqual(Object.keys(ICONS).sort(), [...VL].sort());
});

test('placeholders become drawings with the right size classes', () => {
  const w = makeWindow({
    html: '<!doctype html><html><body><button data-win="min"><i data-icon="min"></i></button><i data-icon="home"></i><i id="g" data-icon="play" class="w-5 h-5"></i></body></html>',
  }).load('core/icons.js');
  w.coreIconHydrate(w.document);
  const svgs = [...w.document.querySelectorAll('svg')];
  assert.deepEqual(svgs.map((s) => s.getAttribute('class')), ['ico w-3.5 h-3.5', 'ico w-4 h-4', 'ico w-5 h-5']);
  assert.equal(svgs[2].id, 'g');
  assert.equal(svgs[0].getAttribute('stroke-width'), '1.8');

  const { document } = parseHTML('<!doctype html><html><body><i data-icon="mic" class="h-5 w-5 text-x"></i><i data-icon="x"></i></body></html>');
  applyIcons(document);
  assert.deepEqual([...document.querySelectorAll('svg')].map((s) => s.getAttribute('class')), ['h-5 w-5 text-x', 'h-4 w-4']);
  assert.equal(icon('star', undefined, document).getAttribute('stroke-width'), '2');
});
