# The reference of the max2keld case: the same column rewrite of a
# name-and-description list in awk.  The first input is "NAME SIZE" per
# file of the archive directory (find -printf '%f %s\n' makes it), the
# second the list; `today` is the date column (mm-dd-yy).
NR == FNR { size[toupper($1)] = $2; next }
{ sub(/\r$/, ""); line = $0 }
line ~ /^ *$/ { next }
{
  blank = index(line, " ")
  if (blank == 0) next
  if (blank == 1) {
    text = line; sub(/^ +/, "", text)
    printf "%s\r\n", substr(sprintf("%33s", "") text, 1, 79)
    next
  }
  name = substr(line, 1, blank - 1)
  description = substr(line, blank + 1); sub(/^ +/, "", description)
  bytes = size[toupper(name)] + 0
  if (bytes > 0) column = sprintf("%7s  %s", bytes, today)
  else column = sprintf("offline  %8s", "")
  printf "%-12.12s  %s  %s\r\n", name, column, substr(description, 1, 45)
}
