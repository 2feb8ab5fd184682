# Sourced by the scripts that take something from Debian's archive: where this machine's
# apt finds the archive, and the cache folder that what is made from it is kept in.
# Nothing here writes under /etc.

# The cache outside the source tree, shared by every clone on the machine, so a fresh
# clone (and CI on this machine) reuses what an earlier one made.
vornel_cache_dir() {
  printf '%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}/vornel-worker"
}

# The URI of the archive that this machine's apt takes SUITE from (for instance
# "bookworm" or "bookworm-security"), read from its sources in either format; nothing
# when none names it. Disabled entries are skipped.
debian_archive_for_suite() {
  local suite=$1
  local files=()
  [[ -f /etc/apt/sources.list ]] && files+=(/etc/apt/sources.list)
  local f
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && files+=("$f")
  done
  ((${#files[@]})) || return 0
  awk -v want="$suite" '
    function emit(uri) { sub(/\/+$/, "", uri); print uri; found = 1; exit }
    # (mawk has no ENDFILE: the last paragraph of a file is checked when the next begins.)
    FNR == 1 { check() }
    # One-line format: deb [options] uri suite component...
    FILENAME !~ /\.sources$/ {
      if ($1 != "deb") next
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == want) emit($i)
      next
    }
    # deb822 format: paragraphs of fields, separated by blank lines.
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { check(); next }
    /^[A-Za-z-]+:/ {
      field = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (field == "types:") types = value
      else if (field == "uris:") uris = value
      else if (field == "suites:") suites = value
      else if (field == "enabled:") enabled = tolower(value)
    }
    function check(   n, k, t, s, u) {
      if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " want " ")) {
        n = split(uris, u, /[ \t]+/)
        for (k = 1; k <= n; k++) if (u[k] != "") emit(u[k])
      }
      types = uris = suites = ""; enabled = "yes"
    }
    END { if (!found) check() }
  ' "${files[@]}"
}

# The Debian archive this machine's own release comes from: the mirror everything else
# is fetched from. Fails, saying so, when the machine's sources do not name one.
debian_mirror() {
  local codename mirror
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  mirror=$([[ -n $codename ]] && debian_archive_for_suite "$codename")
  if [[ -z $mirror ]]; then
    echo "no Debian archive for '${codename:-this release}' in /etc/apt/sources.list{,.d}" >&2
    return 1
  fi
  printf '%s\n' "$mirror"
}

# Runs "$@" holding an exclusive lock on FILE, so that two builds on one machine never
# make the same cache entry at once.
with_lock() {
  local file=$1; shift
  mkdir -p "$(dirname "$file")"
  (
    flock 9
    "$@"
  ) 9>"$file"
}
