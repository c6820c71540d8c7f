"""The console pane's read-evaluate-print cycle, driven by the program through a Console object.

init prepares the object, execute runs the command line (a statement may take several lines,
the prompt tells which), autocomplete completes the name before the cursor.
"""

import code
import rlcompleter

PRIMARY = ">>> "
CONTINUATION = "... "


class _Interpreter(code.InteractiveConsole):
    """Runs the lines in the console's own namespace; tracebacks go to the pane as errors."""

    def __init__(self, console):
        super().__init__({"__name__": "__console__", "__doc__": None})
        self._console = console

    def write(self, data):
        self._console.append(data, "ERROR")


def init(console):
    console.console = _Interpreter(console)
    console.prompt = PRIMARY
    console.command = ""


def execute(console):
    if console.console is None:
        init(console)
    interpreter = console.console
    line = console.command
    console.append(console.prompt + line + "\n", "INPUT")
    more = interpreter.push(line)
    console.prompt = CONTINUATION if more else PRIMARY
    console.command = ""


def _word_start(text, end):
    start = end
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] in "._"):
        start -= 1
    return start


def autocomplete(console):
    if console.console is None:
        init(console)
    command = console.command
    cursor = max(0, min(console.cursor, len(command)))
    start = _word_start(command, cursor)
    word = command[start:cursor]
    completer = rlcompleter.Completer(console.console.locals)
    matches = []
    while len(matches) < 1000:
        match = completer.complete(word, len(matches))
        if match is None:
            break
        if match not in matches:
            matches.append(match)
    if not matches:
        return
    common = matches[0]
    for match in matches[1:]:
        while not match.startswith(common):
            common = common[:-1]
    if len(matches) > 1:
        console.append("  ".join(matches) + "\n", "INFO")
    if len(common) > len(word):
        console.command = command[:start] + common + command[cursor:]
        console.cursor = start + len(common)
