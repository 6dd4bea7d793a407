#!/usr/bin/python3
"""Reads executables that onefile wrote with Debian's pefile, which knows
nothing of onefile, and checks that its view matches what was asked.

  pe_check.py EXE [--company C] [--product P] [--version V] [--level L] [--icon ICO] [--appended]
  pe_check.py EXE --program PROGRAM [--company C] [--product P] [--version V] [--level L] [--icon ICO]
      a packed program's executable: the program's first icon group and its version resource, but for
      what the options given replaced
  pe_check.py --parse-only EXE...
  pe_check.py --level-only --level L EXE...   only the manifest's requested execution level

Prints one "FAIL: ..." line per failed check and exits 1, or exits 0."""
import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def parse(path):
    pe = pefile.PE(path)
    check(pe.get_warnings() == [], f"{path}: pefile warns: {pe.get_warnings()}")
    # After a full parse, pefile 2023.2.7 computed checksums that neither
    # osslsigncode nor a plain sum of the file agree with (seen on images with
    # a PNG icon); its headers-only view sums the file as it is.
    headers = pefile.PE(path, fast_load=True)
    check(headers.verify_checksum(),
          f"{path}: checksum {headers.OPTIONAL_HEADER.CheckSum:#x}, computed {headers.generate_checksum():#x}")
    return pe


def pefile_text(raw):
    """A version string as pefile gives it: pefile 2023.2.7 writes each half
    of a surrogate pair as a \\uXXXX escape; join them back."""
    text = raw.decode("utf-8")
    return re.sub(r"\\u(d[89ab][0-9a-f]{2})\\u(d[c-f][0-9a-f]{2})",
                  lambda m: chr(0x10000 + ((int(m[1], 16) - 0xD800) << 10) + int(m[2], 16) - 0xDC00), text)


def check_layout(path, pe, appended):
    sections = pe.sections
    names = [s.Name.rstrip(b"\0").decode() for s in sections]
    check(names[-2:] == [".rsrc", ".onefile"], f"{path}: last sections {names[-2:]}")
    for s in sections[-2:]:
        check(s.Characteristics == 0x40000040, f"{path}: {s.Name} characteristics {s.Characteristics:#x}")
    opt = pe.OPTIONAL_HEADER
    for before, after in zip(sections, sections[1:]):
        end = before.VirtualAddress + max(before.Misc_VirtualSize, before.SizeOfRawData)
        check(after.VirtualAddress >= end and after.VirtualAddress % opt.SectionAlignment == 0,
              f"{path}: {after.Name} at {after.VirtualAddress:#x} overlaps or is misaligned")
    last = sections[-1]
    image_end = last.VirtualAddress + max(last.Misc_VirtualSize, last.SizeOfRawData)
    check(opt.SizeOfImage == -(-image_end // opt.SectionAlignment) * opt.SectionAlignment,
          f"{path}: SizeOfImage {opt.SizeOfImage:#x} for an image ending at {image_end:#x}")
    initialized = sum(s.SizeOfRawData for s in sections if s.Characteristics & 0x40)
    check(opt.SizeOfInitializedData == initialized, f"{path}: SizeOfInitializedData {opt.SizeOfInitializedData}, sections hold {initialized}")
    directory = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]
    rsrc = sections[-2]
    check(directory.VirtualAddress == rsrc.VirtualAddress and directory.Size == rsrc.Misc_VirtualSize,
          f"{path}: resource directory {directory.VirtualAddress:#x}+{directory.Size} is not the .rsrc section")
    end = last.PointerToRawData + last.SizeOfRawData
    if appended:
        # The payload and nothing else after the last section.
        overlay = pe.__data__[end:]
        check(overlay[:3] == b"VQJ" and struct.unpack_from("<Q", overlay, len(overlay) - 8)[0] == len(overlay) - 8,
              f"{path}: after the last section lies no whole payload")
    else:
        check(end == len(pe.__data__), f"{path}: bytes after the last section")


def resources(pe):
    """{(type, id): data} for every resource, with its language."""
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                entry = lang.data.struct
                found[(rtype.id, name.id)] = (lang.id, pe.get_data(entry.OffsetToData, entry.Size))
    return found


def requested_level(pe):
    """(level, uiAccess) of the requestedExecutionLevel in manifest 1, parsed as XML."""
    manifest = resources(pe).get((24, 1), (0, b""))[1]
    for element in ElementTree.fromstring(manifest).iter():
        if element.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel":
            return element.get("level"), element.get("uiAccess")
    return None, None


def check_level(path, pe, level):
    got = requested_level(pe)
    check(got == (level, "false"), f"{path}: the manifest asks for {got}, not ({level!r}, 'false')")


def resource_types(found):
    types = {}
    for rtype, _ in found:
        types[rtype] = types.get(rtype, 0) + 1
    return types


def check_icon_from_file(path, found, icon):
    ico = open(icon, "rb").read()
    count = struct.unpack_from("<H", ico, 4)[0]
    check(resource_types(found).get(3) == count, f"{path}: {resource_types(found).get(3)} icon images, want {count}")
    for i in range(count):
        size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        check(found.get((3, i + 1), (0, b""))[1] == ico[offset:offset + size], f"{path}: icon image {i + 1} differs from the .ico")
    group = found.get((14, 1), (0, b""))[1]
    check(len(group) == 6 + 14 * count and struct.unpack_from("<H", group, 4)[0] == count, f"{path}: icon group of {len(group)} bytes")


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({pefile_text(k): pefile_text(v) for k, v in table.entries.items()})
    return strings


def fixed_versions(pe):
    """{"FileVersion": [a, b, c, d], "ProductVersion": [...]} of VS_FIXEDFILEINFO."""
    fixed = pe.VS_FIXEDFILEINFO[0]
    return {field: [getattr(fixed, field + "MS") >> 16, getattr(fixed, field + "MS") & 0xFFFF,
                    getattr(fixed, field + "LS") >> 16, getattr(fixed, field + "LS") & 0xFFFF]
            for field in ("FileVersion", "ProductVersion")}


def version_numbers(version):
    return [int(n) for n in version.split(".")] + [0] * (4 - len(version.split(".")))


def check_resources(path, pe, args):
    found = resources(pe)
    check(resource_types(found) == {3: resource_types(found).get(3), 14: 1, 16: 1, 24: 1},
          f"{path}: resources by type {resource_types(found)}")
    check(all(lang == 0x409 for lang, _ in found.values()), f"{path}: a resource not in language 0x409")
    check_icon_from_file(path, found, args.icon)
    check_level(path, pe, args.level)
    strings = version_strings(pe)
    version = args.version or "1.0.0.0"
    want = {"CompanyName": args.company or "", "ProductName": args.product or "", "FileVersion": version,
            "ProductVersion": version}
    check(strings == want, f"{path}: version strings {strings}, want {want}")
    for field, got in fixed_versions(pe).items():
        check(got == version_numbers(version), f"{path}: fixed {field} {got}, want {version_numbers(version)}")


def first_icon_group(pe):
    """The data of the first icon group in resource order (named ones first), and {id: image} of the
    images it names."""
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id != 14:
            continue
        entry = rtype.directory.entries[0].directory.entries[0].data.struct
        group = pe.get_data(entry.OffsetToData, entry.Size)
        ids = [struct.unpack_from("<H", group, 6 + 14 * i + 12)[0] for i in range(struct.unpack_from("<H", group, 4)[0])]
        found = resources(pe)
        return group, {i: found[(3, i)][1] for i in ids}
    return None, {}


def check_program_face(path, pe, args):
    """The executable shows the program's face: its first icon group with the images it names (unless
    --icon), its version resource byte for byte when no text is given, else the program's strings with
    the given ones replaced and the fixed versions set by --version."""
    program = pefile.PE(args.program)
    found = resources(pe)
    check(resource_types(found).get(14) == 1 and resource_types(found).get(16) == 1,
          f"{path}: resources by type {resource_types(found)}")
    if args.icon:
        check_icon_from_file(path, found, args.icon)
    else:
        group, images = first_icon_group(program)
        check(found.get((14, 1), (0, None))[1] == group, f"{path}: the icon group is not the program's first")
        check({i: data for (rtype, i), (_, data) in found.items() if rtype == 3} == images,
              f"{path}: the icon images are not those of the program's first group")
    check_level(path, pe, args.level)
    given = {"CompanyName": args.company, "ProductName": args.product, "FileVersion": args.version,
             "ProductVersion": args.version}
    if all(value is None for value in given.values()):
        check(found[(16, 1)][1] == resources(program)[(16, 1)][1], f"{path}: the version resource is not the program's")
    want = dict(version_strings(program))
    want.update({key: value for key, value in given.items() if value is not None})
    check(version_strings(pe) == want, f"{path}: version strings {version_strings(pe)}, want {want}")
    want_fixed = fixed_versions(program)
    if args.version is not None:
        want_fixed = {field: version_numbers(args.version) for field in want_fixed}
    check(fixed_versions(pe) == want_fixed, f"{path}: fixed versions {fixed_versions(pe)}, want {want_fixed}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe", nargs="+")
    parser.add_argument("--parse-only", action="store_true")
    parser.add_argument("--level-only", action="store_true")
    parser.add_argument("--company")
    parser.add_argument("--product")
    parser.add_argument("--version")
    parser.add_argument("--program")
    parser.add_argument("--level", default="requireAdministrator")
    parser.add_argument("--icon")
    parser.add_argument("--appended", action="store_true")
    args = parser.parse_args()
    for path in args.exe:
        pe = parse(path)
        if args.level_only:
            check_level(path, pe, args.level)
        elif args.program:
            check_layout(path, pe, args.appended)
            check_program_face(path, pe, args)
        elif not args.parse_only:
            check_layout(path, pe, args.appended)
            check_resources(path, pe, args)
    for message in failures:
        print("FAIL: " + message)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
