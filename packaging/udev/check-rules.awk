# Parses udev rules files as udev reads them, for systems whose udevadm has no
# `verify` (udev before 254). Reports every fault as FILE:LINE: reason and
# exits 1 when there is one.
#   awk -f check-rules.awk FILE...
# Checks: each rule is a comma-separated list of KEY[{attr}]OP"value"; keys
# are udev's own; match keys use == or !=, assignments =, += , -= or :=; keys
# that only match or only assign use the operators that fit them; GOTO labels
# exist in the same file; values are closed strings.
BEGIN {
  split("ACTION DEVPATH KERNEL KERNELS NAME SYMLINK SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS " \
        "ATTR ATTRS SYSCTL ENV CONST TAG TAGS TEST PROGRAM RESULT OWNER GROUP MODE " \
        "SECLABEL RUN LABEL GOTO IMPORT OPTIONS DEVTYPE", known, " ")
  for (i in known) KNOWN[known[i]] = 1
  split("ACTION DEVPATH KERNEL KERNELS SUBSYSTEM SUBSYSTEMS DRIVERS ATTRS TAGS TEST PROGRAM RESULT CONST DEVTYPE", m, " ")
  for (i in m) MATCH_ONLY[m[i]] = 1
  split("OWNER GROUP MODE RUN LABEL GOTO OPTIONS SECLABEL", a, " ")
  for (i in a) ASSIGN_ONLY[a[i]] = 1
  split("ATTR ATTRS ENV SYSCTL IMPORT RUN SECLABEL CONST TEST", b, " ")
  for (i in b) TAKES_ATTR[b[i]] = 1
  faults = 0
}

function fault(reason) {
  printf "%s:%d: %s\n", FILENAME, FNR, reason
  faults++
}

function check_gotos(   label) {
  for (label in gotos)
    if (!(label in labels)) { printf "%s:%d: GOTO %s has no LABEL\n", file, gotos[label], label; faults++ }
}

FNR == 1 {
  if (NR > 1) check_gotos()
  delete labels; delete gotos; file = FILENAME
}

/^[ \t]*(#|$)/ { next }

{
  rest = $0
  while (rest != "") {
    sub(/^[ \t]*/, "", rest)
    if (!match(rest, /^[A-Z_]+(\{[^}]*\})?[ \t]*(==|!=|\+=|-=|:=|=)[ \t]*"/)) {
      fault("not KEY OP \"value\": " rest)
      next
    }
    token = substr(rest, 1, RLENGTH)
    rest = substr(rest, RLENGTH + 1)
    key = token; sub(/[{ \t=!+:-].*/, "", key)
    attr = ""
    if (match(token, /\{[^}]*\}/)) attr = substr(token, RSTART + 1, RLENGTH - 2)
    op = token; sub(/^[A-Z_]+(\{[^}]*\})?[ \t]*/, "", op); sub(/[ \t]*"$/, "", op)
    # The value runs to the next unescaped quote.
    value = ""
    closed = 0
    while (rest != "") {
      c = substr(rest, 1, 1); rest = substr(rest, 2)
      if (c == "\\") { value = value c substr(rest, 1, 1); rest = substr(rest, 2); continue }
      if (c == "\"") { closed = 1; break }
      value = value c
    }
    if (!closed) { fault("value of " key " is not closed"); next }
    if (!(key in KNOWN)) fault("unknown key " key)
    if ((key in TAKES_ATTR) && key != "IMPORT" && key != "RUN" && key != "TEST" && key != "SECLABEL" && attr == "")
      fault(key " needs {name}")
    is_match = (op == "==" || op == "!=")
    if (is_match && (key in ASSIGN_ONLY)) fault(key " can only be assigned, not matched with " op)
    if (!is_match && (key in MATCH_ONLY)) fault(key " can only be matched, not assigned with " op)
    if (key == "MODE" && value !~ /^0?[0-7][0-7][0-7]$/) fault("MODE " value " is not an octal mode")
    if (key == "LABEL") labels[value] = 1
    if (key == "GOTO") gotos[value] = FNR
    sub(/^[ \t]*/, "", rest)
    if (rest != "" && substr(rest, 1, 1) != ",") { fault("expected ',' before: " rest); next }
    rest = substr(rest, 2)
  }
}

END {
  check_gotos()
  exit faults > 0
}
