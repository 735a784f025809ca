#!/usr/bin/env bash
# Every manual page passes mandoc's lint without a warning, and carries the
# sections a reader looks for.
#   man_lint_test.sh MAN_DIR
set -uo pipefail
man_dir=$1

command -v mandoc > /dev/null || { echo "mandoc not found (scripts/setup installs it)"; exit 1; }
failures=0
pages=("$man_dir"/*.[1-8])
[ -e "${pages[0]}" ] || { echo "no manual pages in $man_dir"; exit 1; }
for page in "${pages[@]}"; do
	name=${page##*/}
	out=$(mandoc -T lint -W warning "$page" 2>&1)
	status=$?
	if [ $status -ne 0 ] || [ -n "$out" ]; then
		echo "FAIL: $name: mandoc -T lint (status $status):"
		echo "$out"
		failures=$((failures + 1))
	fi
	for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
		grep -qx "\.Sh $section" "$page" || {
			echo "FAIL: $name has no $section section"
			failures=$((failures + 1))
		}
	done
	# The page's name and section are those of its file.
	base=${name%.*} section=${name##*.}
	grep -qix "\.Dt $base $section" "$page" || {
		echo "FAIL: $name: .Dt does not name $base($section)"
		failures=$((failures + 1))
	}
done
[ $failures -eq 0 ] || exit 1
echo "manual pages: ${#pages[@]} pages lint clean"
