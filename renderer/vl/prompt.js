// What the on-device model is asked: transcribe, translate a call line, translate a sentence.

export function languageName(code) {
  return code === 'vi' ? 'Vietnamese' : 'English';
}

// The model writes this before the translation; the reply parser splits on it.
export function translationLabel(target) {
  return `${languageName(target)}:`;
}

export function asrPrompt(lang) {
  const l = languageName(lang);
  return `Transcribe the following speech segment in ${l} into ${l} text. `
    + 'Only output the transcription, with no newlines. '
    + 'When transcribing numbers, write the digits, i.e. write 1.7 and not one point seven, and write 3 instead of three.';
}

function styleText(target, address) {
  if (target === 'vi') {
    return 'This is one side of a business phone call. Translate into natural spoken Vietnamese. '
      + `In Vietnamese, address the listener as '${address}' (never 'bạn') and refer to the speaker as 'tôi'. `;
  }
  return 'This is one side of a business phone call. Keep who is speaking: in Vietnamese the speaker calls '
    + "themself 'em', 'tôi' or 'mình', and calls the listener 'anh' or 'chị'. So 'em đang bận' means "
    + "'I am busy', and 'anh có bận không' means 'are you busy'. "
    + 'Translate every detail, including days, dates, numbers and amounts. ';
}

export function callPrompt(source, target, address) {
  const s = languageName(source);
  const t = languageName(target);
  return `Transcribe the following speech segment in ${s}, then translate it into ${t}. `
    + styleText(target, address)
    + `When formatting the answer, first output the transcription in ${s}, then one newline, `
    + `then output the string '${t}: ', then the translation in ${t}.`;
}

// Text translation names the source as English only for "en" and the target as Vietnamese
// only for "vi".
export function textTranslationPrompt(text, sourceLang, targetLang) {
  const s = sourceLang === 'en' ? 'English' : 'Vietnamese';
  const t = targetLang === 'vi' ? 'Vietnamese' : 'English';
  return `Translate the following ${s} sentence into natural ${t}. Output only the translation, nothing else.\n\n${text}`;
}
