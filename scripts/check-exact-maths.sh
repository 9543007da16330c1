#!/usr/bin/env bash
# Fails when a library of the engine calls a function of the C maths library
# whose results may differ between libraries, versions or processors (sin,
# pow, exp and the like): the engine computes those itself, correctly
# rounded, so that every platform renders the same bytes. Functions whose
# results IEEE 754 fixes exactly (sqrt, fmod, frexp, ldexp, rounding to an
# integer, fabs, copysign) may come from the library.
#
#   check-exact-maths.sh LIBM ARCHIVE...
# LIBM is the maths library to take the list of its functions from (the
# shared object, e.g. /lib/x86_64-linux-gnu/libm.so.6).
set -euo pipefail
if [ "$#" -lt 2 ]; then
  echo "usage: check-exact-maths.sh LIBM ARCHIVE..." >&2
  exit 2
fi
libm="$1"
shift
exact='^(sqrt|fmod|frexp|ldexp|scalbn|nearbyint|rint|lrint|llrint|floor|ceil|trunc|round|lround|llround|fabs|copysign|modf|fmin|fmax)[fl]?$'
provided="$(nm -D --defined-only "$libm" | awk '{ sub(/@.*/, "", $3); print $3 }' | sort -u)"
used="$(nm -u "$@" | awk 'NF == 2 { print $2 }' | sed 's/@.*//' | sort -u)"
inexact="$(comm -12 <(printf '%s\n' "$provided") <(printf '%s\n' "$used") | grep -Ev "$exact" || true)"
if [ -n "$inexact" ]; then
  echo "the engine calls maths library functions that are not exactly rounded:" >&2
  printf '  %s\n' $inexact >&2
  exit 1
fi
echo "the engine calls only exactly rounded maths library functions:" \
  $(comm -12 <(printf '%s\n' "$provided") <(printf '%s\n' "$used") | tr '\n' ' ')
