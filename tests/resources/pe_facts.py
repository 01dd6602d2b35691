#!/usr/bin/env python3
"""What a reader that is not ours (Debian's python3-pefile) finds in a PE
program, as JSON on standard output, for branding_cli_test.cpp: the stored
and the computed checksum, where the data behind the last section starts,
each section's SHA-256,
the version resource (fixed numbers, string tables, translations), the icon
group's images and the manifest.
Run: /usr/bin/python3 pe_facts.py PROGRAM"""
import hashlib
import json
import sys

import pefile

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]


def version(ms, ls):
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else value


def leaves(pe, type_id):
    """The data of every language of every name of one resource type."""
    out = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != type_id:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                out.append(pe.get_data(data.OffsetToData, data.Size))
    return out


pe = pefile.PE(sys.argv[1])
facts = {
    "checksum": pe.OPTIONAL_HEADER.CheckSum,
    "computed_checksum": pe.generate_checksum(),
    "overlay_offset": pe.get_overlay_data_start_offset(),
    "sections": {
        section.Name.rstrip(b"\0").decode("ascii", "replace"):
            hashlib.sha256(section.get_data()).hexdigest()
        for section in pe.sections},
}

if hasattr(pe, "VS_FIXEDFILEINFO"):
    fixed = pe.VS_FIXEDFILEINFO[0]
    facts["file_version"] = version(fixed.FileVersionMS, fixed.FileVersionLS)
    facts["product_version"] = version(fixed.ProductVersionMS, fixed.ProductVersionLS)
    tables = {}
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[text(table.LangID).upper()] = {
                    text(k): text(v) for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                for pair in var.entry.values():
                    translations.append(text(pair))
    facts["string_tables"] = tables
    facts["translations"] = translations

# GRPICONDIR: 6 bytes, then 14-byte entries: width, height (0 for 256), colour
# count, reserved, planes, bit count, bytes in the image, icon id.
icons = []
for group in leaves(pe, RT_GROUP_ICON):
    count = int.from_bytes(group[4:6], "little")
    for i in range(count):
        entry = group[6 + 14 * i: 20 + 14 * i]
        icons.append({"width": entry[0] or 256, "height": entry[1] or 256,
                      "bits": int.from_bytes(entry[6:8], "little")})
facts["icons"] = icons
facts["icon_images"] = len(leaves(pe, RT_ICON))
facts["manifests"] = [m.decode("utf-8", "replace") for m in leaves(pe, RT_MANIFEST)]

json.dump(facts, sys.stdout, ensure_ascii=False, indent=1)
print()
