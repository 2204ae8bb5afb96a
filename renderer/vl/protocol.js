// Constants shared by the translator pages (home screen, overlay, practice window) and the
// realtime call's wire names.

export const DEFAULT_OVERLAY_SETTINGS = Object.freeze({ fontSize: 26, showSource: true, maxLines: 2 });

// Review interval in days by box number; index 0 names no box.
export const LEITNER_DAYS = Object.freeze([0, 1, 2, 4, 8, 16]);

// A practice try at or above this score passes (the database side uses the same mark).
export const PASS_SCORE = 0.8;

export const REALTIME_ORIGIN = 'https://api.openai.com';
export const REALTIME_CALLS_PATH = '/v1/realtime/translations/calls';
export const EVENTS_LABEL = 'oai-events';
export const CLOSE_WAIT_MS = 3000;
export const FIRST_RETRY_MS = 1000;
export const MAX_RETRY_MS = 15000;
// At most this much of a refused call's body reaches the status line.
export const ERROR_BODY_CHARS = 300;
