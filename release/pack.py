#!/usr/bin/python3
"""Release packing steps that need exact control over bytes.

  pack.py zip OUT.zip EPOCH NAME=SOURCE...
      A zip whose bytes depend only on the files: entries sorted by name,
      every folder as an entry of its own, one time stamp (EPOCH, in UTC),
      fixed modes (0644 files, 0755 folders), no extra fields.

  pack.py manifests DIST VERSION ZIP BASE PROGRAM...
      The Scoop manifest (DIST/mlxkit.json) and the winget manifests
      (DIST/winget/*.yaml, multi-file schema 1.6.0) of ZIP, downloaded from
      BASE/VERSION/<zip's name>; BASE is also the home page. PROGRAM names
      the commands in the zip's top folder.
"""
import hashlib
import json
import os
import sys
import time
import zipfile


def make_zip(out, epoch, entries):
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]  # zip times start in 1980
    files = {}
    for entry in entries:
        name, _, source = entry.partition('=')
        if not name or not source or name.startswith('/') or '..' in name.split('/'):
            sys.exit(f'pack.py: bad entry {entry!r} (NAME=SOURCE, NAME relative)')
        files[name] = source
    folders = set()
    for name in files:
        parts = name.split('/')[:-1]
        for i in range(1, len(parts) + 1):
            folders.add('/'.join(parts[:i]) + '/')
    partial = out + '.part'
    with zipfile.ZipFile(partial, 'w') as archive:
        for name in sorted(set(files) | folders):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix: the modes below are meant as such
            if name in folders:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b'')
                continue
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(files[name], 'rb') as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(partial, out)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def write(path, text):
    with open(path, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)


def yaml_text(value):
    # A double-quoted YAML scalar (JSON's string syntax is valid YAML).
    return json.dumps(value, ensure_ascii=False)


def make_manifests(dist, version, zip_path, base, programs):
    digest = sha256(zip_path)
    url = f'{base.rstrip("/")}/{version}/{os.path.basename(zip_path)}'
    folder = f'mlxkit-{version}'
    description = 'Compiles Marlixen batch scripts into stand-alone Windows programs and back.'
    scoop = {
        'version': version,
        'description': description,
        'homepage': base,
        'license': 'MIT',
        'url': url,
        'hash': digest,
        'extract_dir': folder,
        'bin': list(programs),
    }
    write(os.path.join(dist, 'mlxkit.json'), json.dumps(scoop, indent=4, ensure_ascii=False) + '\n')

    ident = 'Mlxkit.Mlxkit'
    head = f'PackageIdentifier: {ident}\nPackageVersion: {yaml_text(version)}\n'
    tail = 'ManifestVersion: 1.6.0\n'
    winget = os.path.join(dist, 'winget')
    os.makedirs(winget, exist_ok=True)
    write(os.path.join(winget, f'{ident}.yaml'),
          head + 'DefaultLocale: en-US\nManifestType: version\n' + tail)
    nested = ''.join(
        f'  - RelativeFilePath: {yaml_text(folder + chr(92) + p)}\n'
        f'    PortableCommandAlias: {yaml_text(os.path.splitext(p)[0])}\n' for p in programs)
    write(os.path.join(winget, f'{ident}.installer.yaml'),
          head + 'InstallerType: zip\nNestedInstallerType: portable\nNestedInstallerFiles:\n' + nested +
          'Installers:\n  - Architecture: x86\n'
          f'    InstallerUrl: {yaml_text(url)}\n'
          f'    InstallerSha256: {digest.upper()}\n'
          'ManifestType: installer\n' + tail)
    write(os.path.join(winget, f'{ident}.locale.en-US.yaml'),
          head + 'PackageLocale: en-US\nPublisher: The mlxkit authors\nPackageName: mlxkit\n'
          'License: MIT\n'
          f'ShortDescription: {yaml_text(description)}\n'
          'ManifestType: defaultLocale\n' + tail)


def main(argv):
    if len(argv) >= 4 and argv[1] == 'zip':
        make_zip(argv[2], argv[3], argv[4:])
    elif len(argv) >= 7 and argv[1] == 'manifests':
        make_manifests(argv[2], argv[3], argv[4], argv[5], argv[6:])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
