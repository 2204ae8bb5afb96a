// The Dictation tab (media lessons). The practice window mounts it like every other tab:
// createDictationTab(ctx, root) answers {show, render, onKey}; show runs each time the tab is
// shown, render when the interface language changes, onKey for key presses while it is shown.
// ctx is the window's shared context (see createPractice in practice.js).
import { emptyState } from './exercise.js';
import { t } from './i18nDom.js';

export function createDictationTab(ctx, root) {
  function render() {
    root.replaceChildren(emptyState(ctx.doc, 'video', t('dict.pickToLearn')));
  }
  return { show: render, render, onKey() {} };
}
