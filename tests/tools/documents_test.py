"""The documents held against what they describe: every link between them
resolves (file and heading), every option they name is one `onefile --help`
lists, every failure line the launcher can write is in the README's table
(and every line there is one the launcher writes), and every README section
that `make dist` copies into PACKING.md is there.

    documents_test.py ONEFILE SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import unittest

ONEFILE, SOURCE = sys.argv[1:3]
DOCUMENTS = ["README.md", "SECURITY.md", "docs/packing.md", "docs/performance.md", "docs/development.md"]
LAUNCHER_FOLDERS = ["launcher", "paths", "payload", "shutdown"]

# Words the documents write with two dashes that are not onefile's options:
# other programs' flags shown beside it, and the older spelling of
# --launcher-images, which onefile still takes but no longer lists.
NOT_ONEFILE_OPTIONS = {"--build", "--install", "--kill-at", "--exit", "--help", "--kits"}


def read(relative):
    with open(os.path.join(SOURCE, relative), encoding="utf-8") as file:
        return file.read()


def without_code_blocks(text):
    return re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)


def heading_anchor(heading):
    # The anchor a Markdown renderer gives a heading: lower case, punctuation
    # other than '-' dropped, spaces turned into '-'.
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors_of(relative):
    return {heading_anchor(line.lstrip("#")) for line in without_code_blocks(read(relative)).splitlines()
            if line.startswith("#")}


def fixed_part(line):
    """A failure line up to where a path, name or template is put in (the
    launcher quotes them: "... target directory '<path>' already exists.")."""
    return line.split(" '", 1)[0].rstrip()


def launcher_failure_lines():
    """The fixed text of every failure line, up to where a path, name or
    system text is put in."""
    lines = set()
    for folder in LAUNCHER_FOLDERS:
        for root, _, names in os.walk(os.path.join(SOURCE, folder)):
            for name in names:
                if not name.endswith(".cpp"):
                    continue
                with open(os.path.join(root, name), encoding="utf-8") as file:
                    for text in re.findall(r'"(Error, [^"%]*)', file.read()):
                        lines.add(fixed_part(text.replace("\\n", "")))
    return lines


def readme_failure_table():
    section = read("README.md").split("## When a start fails", 1)[1].split("\n## ", 1)[0]
    quoted = set()
    for row in section.splitlines():
        if row.startswith("| `Error"):
            quoted.update(re.findall(r"`(Error, [^`]*)`", row.split(" | ")[0]))
    return {fixed_part(text) for text in quoted}


class Documents(unittest.TestCase):
    def test_every_link_between_the_documents_resolves(self):
        broken = []
        for document in DOCUMENTS:
            for target in re.findall(r"!?\[[^\]]*\]\(([^)\s]+)\)", without_code_blocks(read(document))):
                if re.match(r"[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                if not os.path.exists(os.path.join(SOURCE, linked)):
                    broken.append("%s: %s (no such file)" % (document, target))
                elif anchor and anchor not in anchors_of(linked):
                    broken.append("%s: %s (no such heading)" % (document, target))
        self.assertEqual(broken, [])

    def test_every_option_named_is_one_onefile_lists(self):
        usage = subprocess.run([ONEFILE, "--help"], capture_output=True, text=True, check=True).stdout
        listed = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", usage))
        for document in ["README.md", "docs/packing.md"]:
            named = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", read(document)))
            self.assertEqual(sorted(named - listed - NOT_ONEFILE_OPTIONS), [],
                             "%s names options that onefile --help does not list" % document)

    def test_the_older_spelling_the_documents_name_is_still_taken(self):
        result = subprocess.run([ONEFILE, "build", "--kits"], capture_output=True, text=True)
        self.assertNotIn("takes no option --kits", result.stderr)
        self.assertIn("--kits", read("docs/packing.md"))

    def test_every_failure_line_of_the_launcher_is_in_the_readme_and_no_other(self):
        written = launcher_failure_lines()
        documented = readme_failure_table()
        self.assertGreater(len(written), 10, "the launcher's failure lines were not found")
        self.assertEqual(sorted(written - documented), [], "failure lines the README's table does not explain")
        self.assertEqual(sorted(documented - written), [], "README lines that the launcher never writes")

    def test_every_section_make_dist_copies_is_in_the_readme(self):
        match = re.search(r"awk '/\^## \(([^)]*)\)/", read("Makefile"))
        self.assertIsNotNone(match, "the Makefile's dist target no longer selects README sections this way")
        headings = [line[3:] for line in read("README.md").splitlines() if line.startswith("## ")]
        for start in match.group(1).split("|"):
            self.assertTrue(any(heading.startswith(start) for heading in headings),
                            "make dist copies '## %s...', which the README does not have" % start)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
