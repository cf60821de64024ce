#!/bin/bash
# Makes the committed test package with ppu-pack and the development keys:
# a 4 KiB firmware image (kept beside it, to compare the decrypted entry
# with) in committed-desk.ppu. The package's file name is part of its
# encryption: never rename it. Run again only to change them:
#   package/tests/committed/make-packages.sh build/asan/tools/ppu-pack
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
keys=$(cd "$here/../../../keys/development" && pwd)
ppu_pack=${1:?path of ppu-pack}
"$ppu_pack" image --layout ppu1 --firmware 3.21.0 --build 1100 --size 4096 \
  --bcd-device 0x0321 --product 0x1300 --out "$here/committed-desk-fw.dfu"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$here/committed-desk-fw.dfu" "$scratch/"
VOXA_CONTENT_KEY_FILE="$keys/content.key" "$ppu_pack" build --catalog "$here/committed-desk.json" \
  --key "$keys/signing-private.pem" --out "$here/committed-desk.ppu" "$scratch/committed-desk-fw.dfu"
