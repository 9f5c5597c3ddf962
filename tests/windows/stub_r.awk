# Writes the stub R.dll's source from R.def: every function records its
# name and returns 0, every entry under a comment that says data is
# zeroed storage. The entries named in `skip` are written by hand
# (stub_r_registration.c).
BEGIN {
  n = split(skip, names, " ")
  for (i = 1; i <= n; i++) skipped[names[i]] = 1
  print "/* Made by stub_r.awk from R.def. */"
  print "void stub_r_note(const char* name);"
}
/^EXPORTS/ { exports = 1; next }
!exports || NF == 0 { next }
/^[ \t]*;/ { data = $0 ~ /data/; next }
{
  name = $1
  if (name in skipped) next
  if (data) {
    printf "char %s[16];\n", name
  } else {
    printf "void* %s(void) {\n  stub_r_note(\"%s\");\n  return 0;\n}\n", name, name
  }
}
