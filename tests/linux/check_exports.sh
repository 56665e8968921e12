#!/usr/bin/env bash
# libqvignition.so.1 exports exactly the five functions of qvignition.h, in
# version QVIGNITION_1, under the soname libqvignition.so.1.
set -euo pipefail
library=$1
expected="GetIgnitionCount@@QVIGNITION_1
GetIgnitionData@@QVIGNITION_1
qvignition_close@@QVIGNITION_1
qvignition_get_output_signal@@QVIGNITION_1
qvignition_open@@QVIGNITION_1"
exported=$(nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | LC_ALL=C sort)
if [ "$exported" != "$expected" ]; then
    echo "exports differ from the five functions:"
    diff <(echo "$expected") <(echo "$exported") || true
    exit 1
fi
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libqvignition.so.1 ] || { echo "soname is '$soname', not libqvignition.so.1"; exit 1; }
echo "five exports, soname $soname"
