#!/usr/bin/env node
// Copies the Be Vietnam Pro faces the pages use out of the npm package into renderer/fonts/.
// Run after `npm ci` when the package is updated; the output is committed.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pkg = path.join(root, 'node_modules', '@fontsource', 'be-vietnam-pro');
const out = path.join(root, 'renderer', 'fonts');
const subsets = ['vietnamese', 'latin-ext', 'latin'];
const weights = [400, 500, 600, 700];

fs.mkdirSync(path.join(out, 'files'), { recursive: true });
fs.copyFileSync(path.join(pkg, 'LICENSE'), path.join(out, 'OFL-LICENSE.txt'));

// The package's own CSS carries each face's unicode-range; keep it, drop the woff fallback.
const faces = [];
for (const w of weights) {
  for (const s of subsets) {
    const file = `be-vietnam-pro-${s}-${w}-normal.woff2`;
    const css = fs.readFileSync(path.join(pkg, `${w}.css`), 'utf8');
    const block = css.split('/* ').find((b) => b.startsWith(`be-vietnam-pro-${s}-${w}-normal */`));
    const range = block && /unicode-range:\s*([^;]+);/.exec(block)?.[1];
    if (!range) throw new Error(`no unicode-range for ${file} in ${w}.css`);
    fs.copyFileSync(path.join(pkg, 'files', file), path.join(out, 'files', file));
    faces.push(`/* ${file} */
@font-face {
  font-family: 'Be Vietnam Pro';
  font-style: normal;
  font-display: swap;
  font-weight: ${w};
  src: url(./files/${file}) format('woff2');
  unicode-range: ${range};
}
`);
  }
}
fs.writeFileSync(path.join(out, 'be-vietnam-pro.css'), faces.join('\n'));
console.log(`wrote ${faces.length} faces to ${path.relative(root, out)}`);
