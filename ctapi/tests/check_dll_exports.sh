#!/bin/sh
# Checks a DLL's export table: check_dll_exports.sh OBJDUMP DLL NAME...
# passes when the DLL exports exactly the names given, undecorated.
set -u
objdump=$1 dll=$2
shift 2
table=$("$objdump" -p "$dll") || exit 1
# The rows under "[Ordinal/Name Pointer] Table" read "[ n] name".
exported=$(printf '%s\n' "$table" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
wanted=$(printf '%s\n' "$@" | sort)
if [ "$exported" != "$wanted" ]; then
  echo "check_dll_exports: $dll exports:" >&2
  printf '%s\n' "$exported" >&2
  echo "expected:" >&2
  printf '%s\n' "$wanted" >&2
  exit 1
fi
echo "$dll exports: $(echo $exported)"
