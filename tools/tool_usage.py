"""The usage of the scripts of tools/, given as the programs give theirs (ToolUsage.h): asked for
with --help or -h, it goes to the standard output and the script ends with status 0 having done
nothing else; after arguments the script cannot take, it goes to the error output with status 2."""

import sys


def take_arguments(usage, least, most):
    """The script's arguments, least to most of them; ends the script with its usage otherwise."""
    arguments = sys.argv[1:]
    if "--help" in arguments or "-h" in arguments:
        sys.stdout.write(usage)
        sys.exit(0)
    if not least <= len(arguments) <= most:
        sys.stderr.write(usage)
        sys.exit(2)
    return arguments
