"""The command line of the Python scripts of scripts/, taken as the shell
scripts take theirs: --help prints the script's usage (its docstring) on
standard output with exit status 0; a word that looks like an option, or a
count of operands the script does not take, is refused on standard error,
naming what is wrong, with exit status 2, before the script does anything."""

import os
import sys


def operands(usage, fewest, most):
    """The script's operands, between `fewest` and `most` of them; otherwise
    the process ends here."""
    name = "scripts/" + os.path.basename(sys.argv[0])
    words = sys.argv[1:]
    if words in (["-h"], ["--help"]):
        print(usage.strip())
        sys.exit(0)
    for word in words:
        if word.startswith("-"):
            print(f"{name}: unknown argument: {word} (see --help)", file=sys.stderr)
            sys.exit(2)
    if not fewest <= len(words) <= most:
        count = str(most) if fewest == most else f"{fewest} to {most}"
        print(f"{name}: takes {count} operands, not {len(words)} (see --help)", file=sys.stderr)
        sys.exit(2)
    return words
