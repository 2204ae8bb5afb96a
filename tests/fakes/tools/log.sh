# Appends one line per call to FAKE_TOOL_LOG: the tool, its working folder and its arguments,
# separated by tabs.
log_call() {
  [ -n "${FAKE_TOOL_LOG:-}" ] || return 0
  {
    printf '%s\t%s' "$1" "$(pwd)"
    shift
    for a in "$@"; do printf '\t%s' "$a"; done
    printf '\n'
  } >> "$FAKE_TOOL_LOG"
}
