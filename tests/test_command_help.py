"""The --help of the long-running commands: what each does and each option
means, in whole sentences."""

import re

import pytest

from harness import ROOT, run


@pytest.mark.parametrize("script", ["benchmarks/soak.py", "scripts/fuzz.py",
                                    "scripts/context_model.py", "scripts/differential.py"])
def test_help_says_what_the_command_does_in_whole_sentences(script):
    path = ROOT / script
    text = run(f"""
        import runpy, sys
        sys.argv = [{str(path)!r}, "--help"]
        try:
            runpy.run_path({str(path)!r}, run_name="__main__")
        except SystemExit as exit:
            assert exit.code == 0, exit.code
        """, prelude=False)
    usage, description, options = text.strip().split("\n\n")
    assert description[0].isupper() and description.endswith("."), description
    # Each option's text, its continuation lines joined.
    helps = re.split(r"\n  (?=-)", options.split("\n", 1)[1].strip())
    assert len(helps) > 1
    for option in helps[1:]:                  # -h is argparse's own
        words = option.split()                # the flag, its metavariable, the text
        sentence = " ".join(words[2:] if words[1].isupper() else words[1:])
        assert sentence[0].isupper() and sentence.endswith("."), option
