# Sourced by the wrappers of scripts/ (not run on its own): Ctrl-C or a TERM
# at any moment ends the wrapper with status 130 (143 for TERM), once what it
# made is removed, and with one line on standard error saying it was
# interrupted and what it removed.
#
# The terminal sends Ctrl-C to every process of the foreground group, the
# wrapper's children with it. A child that catches it and ends with a status
# of its own (ninja ends with 1, "interrupted by user") cannot make the
# wrapper go on, or end with that status: the shell runs this trap as soon
# as the child has ended, before it looks at the status.
#
#   . scripts/interrupt.sh NAME   the wrapper's name, as the line names it
#   interrupt_cleanup=FUNCTION    what removes what the wrapper made (also
#                                 its EXIT trap's, so it must bear a second call)
#   interrupt_removes WHAT        adds WHAT to what the line says was removed
#   interrupted STATUS            ends the wrapper as the trap does
#
# A wrapper run by another wrapper (its parent process) leaves the line to
# that one, so one Ctrl-C prints one line.
interrupt_name=$1
interrupt_cleanup=
interrupt_removed=()
interrupt_outer=$([ "${VESK_WRAPPER_PID:-}" = "$PPID" ] && echo no || echo yes)
export VESK_WRAPPER_PID=$$
interrupt_removes() { interrupt_removed+=("$1"); }
interrupted() {
  trap '' INT TERM
  if [ -n "$interrupt_cleanup" ]; then "$interrupt_cleanup" >/dev/null 2>&1 || true; fi
  if [ "$interrupt_outer" = yes ]; then
    local what="nothing of it was left to remove" list
    if [ ${#interrupt_removed[@]} -gt 0 ]; then
      printf -v list '%s, ' "${interrupt_removed[@]}"
      what="it removed ${list%, }"
    fi
    echo "$interrupt_name: interrupted; $what." >&2
  fi
  exit "$1"
}
trap 'interrupted 130' INT
trap 'interrupted 143' TERM
