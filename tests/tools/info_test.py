"""`onefile info` judged from outside: its JSON parsed by Python's own json
module and held against `onefile list`, against payloads decoded by the zstd
command-line tool and taken apart here, and against the bytes of the
executable (the build data descriptor's flags word and image digest), with
the payload in the image and after it. Also the plain form.

    info_test.py ONEFILE IMAGES_ROOT FIXTURES
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

ONEFILE, LAUNCHER_IMAGES, FIXTURES = sys.argv[1:4]
DESCRIPTOR_MARKER = b"onefile:payload\0"


def run(*args, check=True):
    result = subprocess.run([ONEFILE, *args], capture_output=True)
    if check and result.returncode != 0:
        raise AssertionError("onefile %s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
    return result


def info_json(path):
    return json.loads(run("info", "--json", path).stdout)


def listing(path):
    """(name, size) per line of `onefile list`."""
    rows = []
    for line in run("list", path).stdout.decode().splitlines():
        size, name = line.split("\t", 1)
        rows.append((name, int(size)))
    return rows


def split_payload(payload):
    """The zstd frame of a payload: "VQJ", the frame, five zeros, the 8-byte count."""
    assert payload[:3] == b"VQJ"
    count = struct.unpack("<Q", payload[-8:])[0]
    assert count == len(payload) - 8 and payload[-13:-8] == b"\0" * 5
    return payload[3:-13]


def frame_window(frame):
    """The window a zstd frame header declares (RFC 8878, 3.1.1.1)."""
    descriptor = frame[4]
    assert not descriptor & 0x20, "a single-segment frame has no window descriptor"
    exponent, mantissa = frame[5] >> 3, frame[5] & 7
    base = 1 << (10 + exponent)
    return base + (base // 8) * mantissa


def archive_of(payload):
    decoded = subprocess.run(["zstd", "-d", "-c"], input=split_payload(payload), capture_output=True, check=True)
    return decoded.stdout


def make_payload(entries):
    """A payload made here: ENTRIES are (UTF-16 code units as a str that may hold lone surrogates, bytes)."""
    archive = b""
    for name, data in entries:
        archive += name.encode("utf-16-le", "surrogatepass") + b"\0\0" + struct.pack("<Q", len(data)) + data
    archive += b"\0\0"
    frame = subprocess.run(["zstd", "-3", "-c", "--no-check"], input=archive, capture_output=True, check=True).stdout
    return b"VQJ" + frame + b"\0" * 5 + struct.pack("<Q", 3 + len(frame) + 5)


def payload_in(executable_bytes):
    at = executable_bytes.find(b"VQJ\x28\xb5\x2f\xfd")
    assert at >= 0
    count = None
    # The trailer after the frame counts the bytes before it: find the frame's end by trying each candidate.
    for end in range(at + 16, len(executable_bytes) - 12):
        if executable_bytes[end:end + 5] == b"\0" * 5 and \
                struct.unpack("<Q", executable_bytes[end + 5:end + 13])[0] == end + 5 - at:
            count = end + 13
            break
    assert count is not None
    return executable_bytes[at:count]


def descriptor_field(exe, offset, form):
    """A field of the build data descriptor, OFFSET bytes after its marker."""
    with open(exe, "rb") as f:
        data = f.read()
    at = data.find(DESCRIPTOR_MARKER)
    assert at > 0
    return struct.unpack_from(form, data, at + offset)[0]


def image_digest(data):
    """What the descriptor's image digest must be: SHA-256 of the bytes before the payload, with the
    checksum, the certificate table's directory entry and the digest itself taken as zeros."""
    payload_at = data.find(b"VQJ\x28\xb5\x2f\xfd")
    nt = struct.unpack_from("<I", data, 0x3c)[0]
    optional = nt + 24
    directories = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10b else 112)
    digest_at = data.find(DESCRIPTOR_MARKER) + 92
    before = bytearray(data[:payload_at])
    for start, size in ((optional + 64, 4), (directories + 4 * 8, 8), (digest_at, 32)):
        before[start:start + size] = bytes(size)
    return hashlib.sha256(before).digest()


class Info(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, relative, data):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def packed_tree(self):
        files = os.path.join(self.root, "files")
        self.write("files/data/config.json", b'{"a": 1}\n')
        self.write("files/data/deep/big.bin", bytes(range(256)) * 6144)  # 1.5 MiB
        self.write("files/plugins/p.bin", b"p" * 70000)
        self.write("files/été/日本.txt", b"nihon")
        self.write("files/empty", b"")
        return files

    def app(self, arch):
        """The fixture DLL of ARCH as app.dll."""
        with open(os.path.join(FIXTURES, "app_%s.dll" % arch), "rb") as f:
            return self.write("app.dll", f.read())

    def build(self, arch, *options):
        exe = os.path.join(self.root, "app_%s_%d.exe" % (arch, len(options)))
        run("build", self.app(arch), self.packed_tree(), "-o", exe, "--arch", arch, "--launcher-images", LAUNCHER_IMAGES, *options)
        return exe

    def test_json_of_executables_agrees_with_list_and_with_the_payload_itself(self):
        for arch, layout in (("x86", "section"), ("x86", "appended"), ("x64", "section"), ("x64", "appended")):
            exe = self.build(arch, "--company", 'Acme "Q" \\ 😀', "--product", "日本 App", "--version", "1.2.3.4",
                             "--execution-level", "asInvoker", "--level", "5", "--failure-dialog", "--layout", layout)
            info = info_json(exe)
            self.assertEqual(descriptor_field(exe, 40, "<Q") != 0, layout == "appended", "the payload's offset")
            with open(exe, "rb") as f:
                data = f.read()
            payload = payload_in(data)
            at = data.find(DESCRIPTOR_MARKER)
            self.assertEqual(data[at + 92:at + 124], image_digest(data), "the image digest")
            archive = archive_of(payload)
            self.assertEqual(info["kind"], "executable")
            self.assertEqual(info["arch"], arch)
            self.assertEqual(info["execution_level"], "asInvoker")
            self.assertEqual((info["company"], info["product"], info["version"]), ('Acme "Q" \\ 😀', "日本 App", "1.2.3.4"))
            self.assertIs(info["failure_dialog"], True)
            self.assertEqual(info["level"], 5)
            self.assertEqual(info["payload_size"], len(payload))
            self.assertEqual(info["archive_size"], len(archive))
            self.assertAlmostEqual(info["ratio"], len(archive) / len(payload), places=3)
            self.assertEqual(info["window"], frame_window(split_payload(payload)))
            files = [(f["name"], f["size"]) for f in info["files"]]
            self.assertEqual(files, listing(exe))
            self.assertEqual(info["file_count"], len(files))
            self.assertEqual(files[0][0], "app.dll")
            self.assertEqual(files[1:], [("data\\config.json", 9), ("data\\deep\\big.bin", 1572864), ("empty", 0),
                                         ("plugins\\p.bin", 70000), ("été\\日本.txt", 5)])

    def test_the_samples_json_agrees_with_list(self):
        for arch in ("x86", "x64"):
            for name in ("sample_app.exe", "sample_app_appended.exe"):
                sample = os.path.join(LAUNCHER_IMAGES, arch, "examples", name)
                info = info_json(sample)
                self.assertEqual((info["arch"], info["product"], info["version"]), (arch, "Sample App", "1.2.3.4"), name)
                self.assertEqual([(f["name"], f["size"]) for f in info["files"]], listing(sample))
                self.assertEqual(info["file_count"], 3)

    def test_largest_files_and_folders_count_everything_below_them(self):
        info = info_json(self.build("x64", "--level", "1"))
        self.assertEqual([f["name"] for f in info["largest_files"]][:3],
                         ["data\\deep\\big.bin", "app.dll", "plugins\\p.bin"]
                         if info["files"][0]["size"] > 70000 else ["data\\deep\\big.bin", "plugins\\p.bin", "app.dll"])
        folders = {f["name"]: (f["size"], f["file_count"]) for f in info["largest_folders"]}
        self.assertEqual(folders, {"data": (1572873, 2), "data\\deep": (1572864, 1), "plugins": (70000, 1),
                                   "été": (5, 1)})
        self.assertEqual([f["name"] for f in info["largest_folders"]], ["data", "data\\deep", "plugins", "été"])

    def test_without_the_option_only_the_flags_word_the_digest_and_the_checksum_differ(self):
        plain = self.build("x86")
        with open(plain, "rb") as f:
            a = f.read()
        descriptor = a.find(DESCRIPTOR_MARKER)
        self.assertGreater(descriptor, 0)
        checksum = struct.unpack("<I", a[0x3c:0x40])[0] + 4 + 20 + 64
        self.assertEqual(struct.unpack("<I", a[descriptor + 84:descriptor + 88])[0], 0)
        for option, key, flag in (("--failure-dialog", "failure_dialog", 1), ("--progress", "progress", 2)):
            with_option = self.build("x86", option)
            with open(with_option, "rb") as f:
                b = f.read()
            self.assertEqual(len(a), len(b), option)
            differing = [i for i in range(len(a)) if a[i] != b[i]]
            self.assertTrue(differing, option)
            self.assertTrue(all(descriptor + 84 <= i < descriptor + 88 or descriptor + 92 <= i < descriptor + 124 or
                                checksum <= i < checksum + 4 for i in differing), (option, differing))
            self.assertEqual(struct.unpack("<I", b[descriptor + 84:descriptor + 88])[0], flag, option)
            self.assertIs(info_json(plain)[key], False, option)
            self.assertIs(info_json(with_option)[key], True, option)
            self.assertIn("%-17syes" % key.replace("_", " "), run("info", with_option).stdout.decode(), option)

    def test_versions_kept_are_shown_for_cached_templates(self):
        for options, kept, shown in (([], 0, "all"), (["--keep-versions", "2"], 2, "2, the most recently used")):
            exe = self.build("x64", "--target-dir", "{CACHE_DIR}\\x\\{VERSION}", *options)
            info = info_json(exe)
            self.assertEqual((info["target_mode"], info["keep_versions"]), ("cached", kept))
            self.assertIn("versions kept    " + shown + "\n", run("info", exe).stdout.decode())
        self.assertNotIn("versions kept", run("info", self.build("x64")).stdout.decode())

    def test_the_path_a_program_gets_and_why(self):
        widget = os.path.join(FIXTURES, "widget_x64.exe")
        for options, template, mode, why, path in (
                ([], "{CACHE_DIR}\\onefile\\Acme Widgets, Inc\\Widget Studio", "cached",
                 "cached: one folder at every start; a program's default", None),
                (["--company", "Other"], "{CACHE_DIR}\\onefile\\Other\\Widget Studio", "cached",
                 "cached: one folder at every start; a program's default", None),
                (["--execution-level", "requireAdministrator"],
                 "{CACHE_DIR}\\onefile-admin\\Acme Widgets, Inc\\Widget Studio", "cached",
                 "cached: one folder at every start; a program's default", None),
                (["--target-dir", "{CACHE_DIR}\\{PRODUCT}\\{VERSION}"], "{CACHE_DIR}\\{PRODUCT}\\{VERSION}", "cached",
                 "cached: one folder at every start", "{CACHE_DIR}\\Widget Studio\\2.5.0.17"),
                (["--target-dir", "{TEMP}\\{product}_{PID}"], "{TEMP}\\{product}_{PID}", "per-run",
                 "per-run: a new folder at every start", "{TEMP}\\Widget Studio_{PID}")):
            exe = os.path.join(self.root, "widget_packed.exe")
            run("build", widget, "-o", exe, "--launcher-images", LAUNCHER_IMAGES, "--level", "1", *options)
            info = info_json(exe)
            self.assertEqual((info["target_directory"], info["target_mode"], info["target_path"]),
                             (template, mode, path or template), options)
            self.assertIs(info["target_directory_default"], not any(o == "--target-dir" for o in options), options)
            text = run("info", exe).stdout.decode()
            self.assertIn("target directory %s (%s)\n" % (template, why), text)
            if path:
                self.assertIn("target path      %s\n" % path, text)
            else:
                self.assertNotIn("target path", text)
            # Versions stand side by side only where the template names one.
            self.assertEqual("versions kept" in text, "{VERSION}" in template, options)
        self.assertEqual((info["company"], info["product"], info["version"]),
                         ("Acme Widgets, Inc.", "Widget Studio", "2.5.0.17"))
        dll = self.build("x64")
        self.assertIn("target directory {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (per-run: a new folder at every start; "
                      "a DLL's default)\n", run("info", dll).stdout.decode())
        self.assertIs(info_json(dll)["target_directory_default"], True)

    def test_the_app_id_when_one_was_given(self):
        program = os.path.join(FIXTURES, "program_x64.exe")
        exe = os.path.join(self.root, "tool.exe")
        run("build", program, "-o", exe, "--launcher-images", LAUNCHER_IMAGES, "--level", "1")
        self.assertIsNone(info_json(exe)["app_id"])
        self.assertNotIn("app id", run("info", exe).stdout.decode())
        run("build", program, "-o", exe, "--launcher-images", LAUNCHER_IMAGES, "--level", "1", "--app-id", "Zörbel.Tool.2")
        self.assertEqual(info_json(exe)["app_id"], "Zörbel.Tool.2")
        self.assertIn("app id           Zörbel.Tool.2\n", run("info", exe).stdout.decode())
        payload = os.path.join(self.root, "tool.payload")
        run("payload", program, "-o", payload)
        self.assertIsNone(info_json(payload)["app_id"])
        self.assertIsNone(info_json(payload)["target_path"])

    def test_payload_files_take_their_architecture_from_the_application(self):
        payload = os.path.join(self.root, "app.payload")
        run("payload", self.app("x64"), self.packed_tree(), "-o", payload, "--arch", "x64")
        info = info_json(payload)
        self.assertEqual(info["kind"], "payload")
        self.assertEqual(info["arch"], "x64")
        for absent in ("execution_level", "company", "product", "version", "failure_dialog", "progress", "level",
                       "keep_versions", "target_path", "target_directory_default", "app_id"):
            self.assertIsNone(info[absent], absent)
        with open(payload, "rb") as f:
            self.assertEqual(info["payload_size"], len(f.read()))
        self.assertEqual([(f["name"], f["size"]) for f in info["files"]], listing(payload))

    def test_a_ready_payloads_level_is_what_level_says_or_unknown(self):
        payload = os.path.join(self.root, "app.payload")
        run("payload", self.app("x86"), "-o", payload, "--level", "7")
        for extra, level in (([], None), (["--level", "7"], 7)):
            exe = os.path.join(self.root, "ready.exe")
            run("build", "--payload", payload, "-o", exe, "--launcher-images", LAUNCHER_IMAGES, *extra)
            self.assertEqual(info_json(exe)["level"], level, extra)

    def test_names_come_out_exactly_even_unpaired_surrogates_and_quotes(self):
        entries = [("readme \"q\" \\ \t.txt", b"hello"), ("a\\\udc00lone", b"x" * 3), ("😀\\x", b"")]
        path = self.write("hand.payload", make_payload(entries))
        info = info_json(path)
        self.assertEqual([(f["name"], f["size"]) for f in info["files"]], [(n, len(d)) for n, d in entries])
        self.assertIsNone(info["arch"])  # the first file is no DLL
        self.assertEqual(info["archive_size"], len(archive_of(make_payload(entries))))

    def test_plain_form_reads_as_sizes_for_a_person(self):
        exe = self.build("x64", "--product", "Plain", "--level", "3")
        text = run("info", exe).stdout.decode()
        for expected in ("architecture     x64", "execution level  requireAdministrator", "product          Plain",
                         "failure dialog   no", "progress         no", "zstd level 3", "1.50 MiB\tdata\\deep\\big.bin",
                         "68.4 KiB\tplugins\\p.bin", "1.50 MiB\tdata (2 files)", "5 bytes\tété (1 file)",
                         "in 6 files, ratio "):
            self.assertIn(expected, text)

    def test_the_application_kind_the_subsystem_and_the_level(self):
        for fixture, options, arch, subsystem, level in (
                ("program_x86.exe", [], "x86", "console", "asInvoker"),
                ("windowed_x86.exe", [], "x86", "windowed", "asInvoker"),
                ("admin_x64.exe", [], "x64", "console", "requireAdministrator"),
                ("program_x64.exe", ["--windowed", "--execution-level", "highestAvailable"], "x64", "windowed",
                 "highestAvailable")):
            with open(os.path.join(FIXTURES, fixture), "rb") as f:
                program = self.write("tool.exe", f.read())
            exe = os.path.join(self.root, "tool_packed.exe")
            run("build", program, "-o", exe, "--launcher-images", LAUNCHER_IMAGES, *options)
            info = info_json(exe)
            self.assertEqual((info["application"], info["subsystem"], info["arch"], info["execution_level"]),
                             ("program", subsystem, arch, level), fixture)
            text = run("info", exe).stdout.decode()
            self.assertIn("application      program\n", text)
            self.assertIn("subsystem        %s\n" % subsystem, text)
            self.assertIn("execution level  %s\n" % level, text)
            payload = os.path.join(self.root, "tool.payload")
            run("payload", program, "-o", payload)
            info = info_json(payload)
            self.assertEqual((info["application"], info["subsystem"], info["arch"]), ("program", None, arch), fixture)
        dll = info_json(self.build("x64"))
        self.assertEqual((dll["application"], dll["subsystem"], dll["execution_level"]),
                         ("dll", "windowed", "requireAdministrator"))
        self.assertEqual(info_json(self.build("x64", "--console"))["subsystem"], "console")
        self.assertIsNone(info_json(self.write("hand.payload", make_payload([("notes.txt", b"text")])))["application"])

    def test_the_execution_level_is_what_the_manifest_states_or_none(self):
        with open(self.build("x64", "--execution-level", "highestAvailable"), "rb") as f:
            data = f.read()
        # Each change keeps the manifest's length, so that nothing else moves.
        for old, new, level, shown in ((None, None, "highestAvailable", "highestAvailable"),
                                       (b'level="highestAvailable"', b'level= highestAvailable ', None,
                                        "(unreadable manifest)"),
                                       (b"<requestedExecutionLevel", b"<requestedExecutionLeve_", None, "(none stated)")):
            edited = data
            if old:
                self.assertEqual(data.count(old), 1, old)
                edited = data.replace(old, new)
            path = self.write("edited.exe", edited)
            self.assertEqual(info_json(path)["execution_level"], level, new)
            self.assertIn("execution level  %s\n" % shown, run("info", path).stdout.decode(), new)

    def test_refusals_are_one_line(self):
        not_payload = self.write("plain.txt", b"no payload here")
        for args in (["info"], ["info", not_payload], ["info", not_payload, "--json=yes"],
                     ["info", os.path.join(self.root, "missing")], ["build", "x.dll", "-o", "x.exe",
                                                                    "--failure-dialog=yes"],
                     ["build", "x.dll", "-o", "x.exe", "--progress=yes"]):
            result = run(*args, check=False)
            self.assertEqual(result.returncode, 1, args)
            self.assertEqual(result.stdout, b"", args)
            err = result.stderr.decode()
            self.assertTrue(err.startswith("onefile: ") and err.count("\n") == 1, (args, err))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
