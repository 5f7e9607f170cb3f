# The reference of the lstfix case: the same column rewrite of a FILES.BBS
# as a sysop would write it in awk (entries of the listed types to fixed
# columns, thousands separators out, "|" continuation lines indented to
# column 34 and cut to 79, headers and blank lines dropped).
BEGIN {
  n = split("ZIP GIF MOD WAV VOC ARJ LHA RAR PRG EXE DOC JPG COM DLL PIF FLY SYS BAT", type, " ")
  skip = 1
  indent = sprintf("%33s", "")
}
{ sub(/\r$/, ""); line = $0 }
line ~ /^ *$/ { next }
{
  head = substr(line, 1, 12); sub(/ +$/, "", head)
  if (head == "") {
    if (skip) next
    bar = index(line, "|")
    if (bar) { text = substr(line, bar + 1); if (substr(text, 1, 1) == " ") text = substr(text, 2) }
    else { text = line; sub(/^ +/, "", text); sub(/ +$/, "", text) }
    printf "%s\r\n", substr(indent text, 1, 79)
    next
  }
  upper = toupper(head); listed = 0
  for (i = 1; i <= n; i++) if (index(upper, "." type[i])) { listed = 1; break }
  if (!listed) next
  skip = 0
  blank = index(head, " "); name = toupper(blank ? substr(head, 1, blank - 1) : head)
  blank = index(line, " "); rest = blank ? substr(line, blank + 1) : ""; sub(/^ +/, "", rest)
  blank = index(rest, " "); size = blank ? substr(rest, 1, blank - 1) : rest; gsub(/,/, "", size)
  if (length(size) > 7) size = substr(size, length(size) - 6)
  rest = blank ? substr(rest, blank) : ""; sub(/^ +/, "", rest)
  description = substr(rest, 10); sub(/^ +/, "", description)
  printf "%-14s%7s  %-8s  %s\r\n", name, size, substr(rest, 1, 8), description
}
