"""The files of the README's "Use" example (or of another section), as a
user copies them: each Python block there whose first line is a comment
naming its file."""

import re

from harness import ROOT

BLOCK = re.compile(r"^```python\n# (?P<name>[\w.]+):.*?\n(?P<body>.*?)^```$", re.S | re.M)


def section(heading):
    text = (ROOT / "README.md").read_text()
    start = text.index(f"\n## {heading}\n")
    return text[start:text.index("\n## ", start + 1)]


def files(heading="Use"):
    """{file name: its text} of the section's blocks, in their order."""
    found = {}
    for block in BLOCK.finditer(section(heading)):
        found[block["name"]] = block[0].split("\n", 1)[1].rsplit("```", 1)[0]
    return found


def write(directory):
    """Writes the example's files into `directory`; returns their names."""
    example = files()
    for name, text in example.items():
        (directory / name).write_text(text)
    return list(example)
