#!/usr/bin/env python3
"""Writes the video driver PCI id table videoDriverIdTable
(bootshell/videoDriverIdTable.cpp), which the video-card wizard uses to list
the drivers the terminal's PCI devices can use.

Each row is one (vendor, device) pair a driver declares, with the driver's
name as the video driver list (g_videoDrivers) writes it and its kind: 'f' a
kernel framebuffer/DRM driver, 'x' an X.org driver.  Device 0xFFFF means any
device of the vendor.  All 'f' rows come first, then the 'x' rows; within a
kind the drivers keep the order of F_DRIVERS / X_DRIVERS and each driver its
ids in the order its source declares them, without repeats.

Where the ids come from (Debian bookworm packages, fetched with apt-get
download and unpacked with dpkg -x into a scratch folder):

  * kernel drivers: the "alias=pci:v...d..." entries of the modules' .modinfo
    (what depmod turns into modules.alias) in the amd64 kernel
    (linux-image-amd64's dependency) and the 686 kernel (linux-image-686's),
    which alone builds the Geode and i810 framebuffer drivers.  A module
    whose name changed is read under its current name (MODULE_FILES);
  * X.org drivers: the id tables compiled into the drivers' modules
    (/usr/lib/xorg/modules/drivers/*.so): the libpciaccess match tables
    (struct pci_id_match, zero-terminated) and, for drivers that still probe
    the old way, the PciChipsets tables (ended by {-1, -1, NULL}) whose ids
    are device ids of the driver's vendor.  Only records of the vendors the
    driver is known to serve (X_DRIVERS) are taken, which keeps stray data
    that happens to look like a record out.  The "ati" driver is a wrapper
    that hands each card to radeon, r128 or mach64: its rows are theirs; the
    "i810" driver lives on as "intel".

Some drivers the list names are no longer packaged by Debian (rivafb,
nvidiafb, intelfb, XGIfb; radeonhd, sis, unichrome, chips, nsc, s3virge, s3,
tseng, rdc, xgi, apm, ark, rendition, nv): they get no rows, except the
defined rows in DEFINED_ROWS, which are the table's contract with the wizard
(for instance every nVidia card offers nouveau, nvidiafb and nv).  A defined
row is added when its driver has no source here, or when it is a vendor-wide
row and the source only declares single devices of that vendor; a defined
row missing from a driver that does have a source stops the generator, as
does a driver with a source that yields no row.

Run by hand (needs apt-get, dpkg and network access to the Debian archive);
the build compiles the committed output:

  scripts/gen_video_ids.py [--work DIR] [--out bootshell/videoDriverIdTable.cpp]
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ANY = 0xFFFF

# Kernel drivers, in table order.
F_DRIVERS = [
    "radeon", "radeonfb", "aty128fb", "rivafb", "i915", "atyfb", "savagefb",
    "tridentfb", "s3fb", "viafb", "intelfb", "sisfb", "cirrusfb",
    "matroxfb_base", "i810fb", "XGIfb", "tdfxfb", "nouveau", "psb_gfx",
    "vmwgfx", "gxfb", "gx1fb", "lxfb", "nvidiafb", "vt8623fb",
]
# The module files a kernel driver's ids are read from, where not its name.
MODULE_FILES = {
    "psb_gfx": ["gma500_gfx"],  # renamed in Linux 3.3, same driver
    "XGIfb": ["xgifb"],
}
# Modules whose device table is not exported as module aliases (i810fb
# exports none, viafb only its one subsystem quirk): their struct
# pci_device_id tables are read from the module itself, records of these
# vendors only.
MODULE_TABLE_VENDORS = {"i810fb": [0x8086], "viafb": [0x1106]}

# X.org drivers in table order: driver modules, the vendors their match
# tables may name, and the vendor of their PciChipsets tables (which hold
# device ids only) for the drivers that probe the old way.
X_DRIVERS = [
    ("ati", ["radeon_drv", "r128_drv", "mach64_drv"], [0x1002], None),
    ("radeonhd", [], [0x1002], None),
    ("i810", ["intel_drv"], [0x8086], None),
    ("trident", ["trident_drv"], [], 0x1023),
    ("savage", ["savage_drv"], [0x5333], None),
    ("sis", [], [0x1039], None),
    ("mga", ["mga_drv"], [0x102B], None),
    ("cirrus", ["cirrus_drv", "cirrus_alpine", "cirrus_laguna"], [0x1013], 0x1013),
    ("openchrome", ["openchrome_drv"], [0x1106], None),
    ("unichrome", [], [0x1106], None),
    ("chips", [], [0x102C], None),
    ("nsc", [], [0x100B, 0x1078], None),
    ("s3virge", [], [0x5333], None),
    ("s3", [], [0x5333], None),
    ("tdfx", ["tdfx_drv"], [0x121A], None),
    ("tseng", [], [0x100C], None),
    ("geode", ["geode_drv"], [0x100B, 0x1022, 0x1078], None),
    ("rdc", [], [0x17F3], None),
    ("xgi", [], [0x18CA], None),
    ("apm", [], [0x1142], None),
    ("ark", [], [0xEDD8], None),
    ("rendition", [], [0x1163], None),
    ("nv", [], [0x10DE, 0x12D2], None),
]

# Rows the wizard relies on: (vendor, device, driver, kind).
DEFINED_ROWS = [
    (0x15AD, 0x0405, "vmwgfx", "f"),
    (0x10DE, ANY, "nouveau", "f"),
    (0x12D2, ANY, "nouveau", "f"),
    (0x10DE, ANY, "nvidiafb", "f"),
    (0x8086, 0x3577, "i915", "f"),
    (0x10DE, ANY, "nv", "x"),
    (0x12D2, ANY, "nv", "x"),
    (0x1142, 0x6422, "apm", "x"),
]

# (package, architecture); the kernels through their meta packages.
KERNEL_META = [("linux-image-amd64", "amd64"), ("linux-image-686", "i386")]
X_PACKAGES = [
    ("xserver-xorg-video-ati", "amd64"),
    ("xserver-xorg-video-radeon", "amd64"),
    ("xserver-xorg-video-r128", "amd64"),
    ("xserver-xorg-video-mach64", "amd64"),
    ("xserver-xorg-video-intel", "amd64"),
    ("xserver-xorg-video-trident", "amd64"),
    ("xserver-xorg-video-savage", "amd64"),
    ("xserver-xorg-video-mga", "amd64"),
    ("xserver-xorg-video-cirrus", "amd64"),
    ("xserver-xorg-video-openchrome", "amd64"),
    ("xserver-xorg-video-tdfx", "amd64"),
    ("xserver-xorg-video-geode", "i386"),  # built for i386 only
]
# The suites of a bookworm host, for the architectures it does not serve.
SUITE_LINES = ("deb http://deb.debian.org/debian bookworm main\n"
               "deb http://deb.debian.org/debian bookworm-updates main\n"
               "deb http://deb.debian.org/debian-security bookworm-security main\n")


def fail(text):
    sys.exit("gen_video_ids: " + text)


# ---- fetching --------------------------------------------------------------


class Apt:
    """apt-get/apt-cache for one architecture.  The host's own configuration
    serves its native architecture; another one gets a private state folder
    in the scratch folder, so the host's apt set-up is left alone."""

    def __init__(self, work, arch):
        self.opts = []
        native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                check=True).stdout.strip()
        if arch == native:
            return
        root = os.path.join(work, "apt-" + arch)
        for d in ("lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, "sources.list"), "w") as f:
            f.write(SUITE_LINES)
        self.opts = [
            "-o", "APT::Architecture=" + arch, "-o", "APT::Architectures::=" + arch,
            "-o", "Dir::State::Lists=" + os.path.join(root, "lists"),
            "-o", "Dir::Cache=" + os.path.join(root, "cache"),
            "-o", "Dir::Etc::SourceList=" + os.path.join(root, "sources.list"),
            "-o", "Dir::Etc::SourceParts=/dev/null", "-o", "Dir::State::status=/dev/null",
        ]
        self.run("apt-get", "update", "-qq")

    def run(self, tool, *args, cwd=None):
        r = subprocess.run([tool] + self.opts + list(args), cwd=cwd, capture_output=True, text=True)
        if r.returncode != 0:
            fail("%s %s failed:\n%s" % (tool, " ".join(args), r.stderr))
        return r.stdout

    def depends(self, package):
        for line in self.run("apt-cache", "depends", package).splitlines():
            m = re.match(r"\s*Depends:\s*(\S+)", line)
            if m:
                return m.group(1)
        fail("no dependency of " + package)

    def fetch(self, package, into):
        """Downloads (unless a kept scratch folder has it) and unpacks the
        package; returns (name, version, arch)."""
        debs = os.path.join(into, "debs")
        os.makedirs(debs, exist_ok=True)
        have = [n for n in os.listdir(debs) if n.startswith(package + "_") and n.endswith(".deb")]
        if not have:
            self.run("apt-get", "download", "-qq", package, cwd=debs)
            have = [n for n in os.listdir(debs) if n.startswith(package + "_") and n.endswith(".deb")]
        if len(have) != 1:
            fail("apt-get download %s gave %s" % (package, have))
        deb = os.path.join(debs, have[0])
        subprocess.run(["dpkg", "-x", deb, os.path.join(into, "root")], check=True)
        fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture"],
                                capture_output=True, text=True, check=True).stdout
        f = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line)
        return (f["Package"], f["Version"], f["Architecture"])


def fetch_all(work):
    apts = {}
    used = []
    for meta, arch in KERNEL_META:
        apt = apts.setdefault(arch, Apt(work, arch))
        used.append(apt.fetch(apt.depends(meta), work))
    for package, arch in X_PACKAGES:
        apt = apts.setdefault(arch, Apt(work, arch))
        used.append(apt.fetch(package, work))
    return used


# ---- kernel drivers ----------------------------------------------------------

ALIAS = re.compile(rb"alias=pci:v([0-9A-F]{8}|\*)d([0-9A-F]{8}|\*)")


def module_ids(path, name):
    ids = []
    with open(path, "rb") as f:
        data = f.read()
    if name in MODULE_TABLE_VENDORS:
        # struct pci_device_id ends in a u32 override_only (Linux 5.14 on)
        return pci_id_match_tables(data, set(MODULE_TABLE_VENDORS[name]), tail=4)
    for m in ALIAS.finditer(data):
        if m.group(1) == b"*":
            continue  # a class-only match names no vendor
        vendor = int(m.group(1), 16)
        device = ANY if m.group(2) == b"*" else int(m.group(2), 16)
        if vendor > 0xFFFF or device > 0xFFFF:
            fail("%s: id out of range" % path)
        ids.append((vendor, device))
    return ids


def kernel_modules(root):
    """Module name -> paths of its .ko files in every unpacked kernel."""
    found = {}
    base = os.path.join(root, "lib", "modules")
    for dirpath, _, files in os.walk(base):
        for name in files:
            if name.endswith(".ko"):
                found.setdefault(name[:-3], []).append(os.path.join(dirpath, name))
            elif name.endswith((".ko.xz", ".ko.zst", ".ko.gz")):
                fail("compressed module %s: unpack support needed" % name)
    return found


# ---- X.org drivers -------------------------------------------------------------


def elf_pointer_size(data):
    if data[:4] != b"\x7fELF":
        fail("not an ELF file")
    return 8 if data[4] == 2 else 4


def pci_id_match_tables(data, vendors, tail=0):
    """(vendor, device) of the zero-terminated runs of struct pci_id_match
    (six u32 and a pointer-sized word; the kernel's struct pci_device_id
    adds tail more bytes) whose records all belong to the vendors."""
    ptr = elf_pointer_size(data)
    size = (24 + ptr + tail + ptr - 1) // ptr * ptr
    ids = []
    i = 0
    while i + size <= len(data):
        rows = []
        j = i
        while j + size <= len(data):
            v, d, sv, sd, cls, mask = struct.unpack_from("<6I", data, j)
            if v not in vendors or not (d <= 0xFFFF or d == 0xFFFFFFFF):
                break
            if not (sv <= 0xFFFF or sv == 0xFFFFFFFF) or not (sd <= 0xFFFF or sd == 0xFFFFFFFF):
                break
            if cls > 0xFFFFFF or mask > 0xFFFFFF:
                break
            # A record for any device of a class (the intel driver's "every
            # Intel display controller") would read as every device of the
            # vendor here, network cards included: the table has no class.
            if not (d == 0xFFFFFFFF and mask):
                rows.append((v, ANY if d == 0xFFFFFFFF else d))
            j += size
        if rows and j + size <= len(data) and data[j:j + 24] == bytes(24):
            ids += rows
            i = j + size
        else:
            i += 4
    return ids


def pci_chipsets_tables(data, vendor):
    """Device ids of the PciChipsets tables ({int chipset, int id, void*}
    ended by {-1, -1, NULL}); an id with a vendor in its upper half names
    that vendor."""
    ptr = elf_pointer_size(data)
    size = 8 + ptr
    end = struct.pack("<ii", -1, -1) + bytes(ptr)
    ids = []
    at = data.find(end)
    while at >= 0:
        if at % 4 == 0:
            rows = []
            j = at - size
            while j >= 0:
                chipset, pid = struct.unpack_from("<ii", data, j)
                if data[j + 8:j + size] != bytes(ptr) or not (0 <= chipset < 0x1000) or pid <= 0:
                    break
                rows.append((pid >> 16 or vendor, pid & 0xFFFF))
                j -= size
            ids += reversed(rows)
        at = data.find(end, at + 1)
    return [r for r in ids if r[0] == vendor]


def x_module_ids(path, vendors, chipsets_vendor):
    with open(path, "rb") as f:
        data = f.read()
    ids = pci_id_match_tables(data, set(vendors)) if vendors else []
    if chipsets_vendor is not None:
        ids += pci_chipsets_tables(data, chipsets_vendor)
    return ids


def x_modules(root):
    found = {}
    for dirpath, _, files in os.walk(root):
        if dirpath.endswith(os.path.join("xorg", "modules", "drivers")):
            for name in files:
                if name.endswith(".so"):
                    found[name[:-3]] = os.path.join(dirpath, name)
    return found


# ---- the table -------------------------------------------------------------------


def unique(ids):
    seen = set()
    out = []
    for r in ids:
        if r not in seen:
            seen.add(r)
            out.append(r)
    return out


def build(root):
    """[(driver, kind, [(vendor, device)], notes)] in table order."""
    modules = kernel_modules(root)
    xmods = x_modules(root)
    drivers = []
    for name in F_DRIVERS:
        files = []
        for module in MODULE_FILES.get(name, [name]):
            files += sorted(modules.get(module, []))
        ids = []
        for path in files:
            ids += module_ids(path, name)
        if files and not ids:
            fail("kernel driver %s declares no PCI id" % name)
        drivers.append((name, "f", unique(ids), bool(files)))
    for name, files, vendors, chipsets_vendor in X_DRIVERS:
        ids = []
        present = False
        for module in files:
            if module in xmods:
                present = True
                ids += x_module_ids(xmods[module], vendors, chipsets_vendor)
        if present and not ids:
            fail("X.org driver %s: no id table found" % name)
        drivers.append((name, "x", unique(ids), present))
    return add_defined_rows(drivers)


def add_defined_rows(drivers):
    out = []
    for name, kind, ids, present in drivers:
        added = []
        for vendor, device, dname, dkind in DEFINED_ROWS:
            if (dname, dkind) != (name, kind) or (vendor, device) in ids:
                continue
            vendor_only = device == ANY and any(v == vendor for v, _ in ids)
            if present and not vendor_only:
                fail("%s(%s): the source lacks %04X:%04X" % (name, kind, vendor, device))
            added.append((vendor, device))
        out.append((name, kind, ids + added, present, added))
    return out


def write(path, drivers, used):
    lines = [
        "// Generated by scripts/gen_video_ids.py: do not edit by hand.",
        "//",
        "// The PCI ids the kernel and X.org video drivers declare, taken from these",
        "// Debian packages:",
    ]
    for package, version, arch in used:
        lines.append("//   %s %s (%s)" % (package, version, arch))
    lines += ["//", "// Rows per driver:"]
    for name, kind, ids, present, added in drivers:
        note = ""
        if added:
            note = " (%d defined row%s%s)" % (len(added), "s" if len(added) > 1 else "",
                                             "" if present else ", no packaged source")
        elif not present:
            note = " (no packaged source)"
        lines.append("//   %s '%s': %d%s" % (name, kind, len(ids), note))
    lines += ["#include \"wizard5.h\"", "", "const videoDriverId videoDriverIdTable[] = {"]
    for name, kind, ids, _, _ in drivers:
        for at in range(0, len(ids), 3):
            cells = ["{0x%04X%04X, \"%s\", '%s'}," % (d, v, name, kind) for v, d in ids[at:at + 3]]
            lines.append("    " + " ".join(cells))
    lines += [
        "};",
        "const int videoDriverIdTableSize = sizeof(videoDriverIdTable) / sizeof(videoDriverIdTable[0]);",
        "",
    ]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--work", help="scratch folder, kept (and its downloads reused) "
                    "(default: a new temporary one, removed after)")
    ap.add_argument("--out", default=os.path.normpath(os.path.join(here, "..", "bootshell",
                                                                   "videoDriverIdTable.cpp")))
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="gen_video_ids.")
    os.makedirs(work, exist_ok=True)
    try:
        used = fetch_all(work)
        drivers = build(os.path.join(work, "root"))
        write(args.out, drivers, used)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    total = {k: sum(len(d[2]) for d in drivers if d[1] == k) for k in "fx"}
    print("%s: %d 'f' rows, %d 'x' rows" % (args.out, total["f"], total["x"]))


if __name__ == "__main__":
    main()
