#!/usr/bin/env bash
# The benchmarks' large terminals store: a data root of 5,000 terminal
# folders (ip, host, version, config.vkc naming a template, two DHCP option
# files; every tenth also with a comment, a Wake-on-LAN port and the hidden
# mark; every tenth of the others, i % 10 == 5, a second template, "kassa"),
# with the templates, connection and common policy they name.
#   scripts/bench/store_tree.sh <data-root> [<terminals>]   (default: 5000;
#   fewer make a tree small enough for a traced run)
set -euo pipefail
data=$1
count=${2:-5000}
mkdir -p "$data/Terminals" "$data/Templates" "$data/Connections" "$data/Everyone" "$data/DHCP"

utf16() { printf '\xff\xfe'; printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
utf16 $'server=10.0.0.1\r\n' > "$data/Everyone/all.vkc"
utf16 $'resolution=1280x1024\r\nsound_level=60\r\n' > "$data/Templates/office.vkc"
utf16 $'server=10.0.0.2\r\nresolution=1024x768\r\nsound_level=40\r\n' > "$data/Templates/kassa.vkc"
utf16 $'username=user\r\n' > "$data/Connections/rdp1.vkc"

python3 - "$data/Terminals" "$count" <<'PY'
import os, sys
base = sys.argv[1]
count = int(sys.argv[2])
def u16(text): return b'\xff\xfe' + text.encode('utf-16-le')
for i in range(count):
    mac = '00.1A.%02X.%02X.%02X.%02X' % ((i >> 24) & 255, (i >> 16) & 255, (i >> 8) & 255, i & 255)
    d = os.path.join(base, mac)
    os.mkdir(d)
    files = {
        'ip': ('10.%d.%d.%d' % (1 + i // 65025, (i // 255) % 255, 1 + i % 254)).encode(),
        'host': ('pc-%05d' % i).encode(),
        'version': b'5.0.7',
        'config.vkc': u16('template office\r\n%ssound_level=%d\r\nconnection rdp1\r\n' %
                          ('template kassa\r\n' if i % 10 == 5 else '', i % 100)),
        '003.ip': b'10.0.0.1',
        '012.str': ('pc-%05d' % i).encode(),
    }
    if i % 10 == 0:
        files['comment'] = u16('кабинет %d' % i)
        files['WOLport'] = u16('9')
        files['hidden'] = b'1'
    for name, content in files.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(content)
PY
