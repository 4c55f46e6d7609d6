#!/bin/sh
# Every defined dynamic symbol of the library must carry the prefix, and the
# library must export at least one such function.
lib=$1
prefix=$2
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' | grep -v '^$')
bad=$(printf '%s\n' "$syms" | grep -vE "^($prefix)" | grep -v '^$')
if [ -n "$bad" ]; then
  echo "symbols without prefix $prefix exported by $lib:"
  printf '%s\n' "$bad" | head -n 40
  exit 1
fi
count=$(printf '%s\n' "$syms" | grep -cE "^($prefix)")
if [ "$count" -eq 0 ]; then
  echo "$lib exports no $prefix function"
  exit 1
fi
echo "$lib: $count $prefix exports"
