# Holds the two runs of scenario.txt against each other and against the
# scenario's expected results, step by step, and prints a table of them.
#
# usage: awk -f compare.awk SCENARIO BOARD_RUN MODEL_RUN
# BOARD_RUN: /init's step lines ("scenario: " taken off), every step of the
# scenario; MODEL_RUN: flashkm-sim's output, the steps without "#@".
# Exit status 1 at any difference that the scenario does not name with
# "#qemu~", at any result other than the expected one, and at a missing or
# extra line.

function trim(s) {
	sub(/^[ \t\r]+/, "", s)
	sub(/[ \t\r]+$/, "", s)
	return s
}

# A log as both runs are compared: runs of newlines are one, since the
# kernel ends a record, and a line that a new record interrupts, with a
# newline of its own. The kernel's module loader says that an out-of-tree
# module taints it; that line is the kernel's, not the module's.
function norm(line) {
	if (line !~ /^log "/)
		return line
	gsub(/flashkm: loading out-of-tree module taints kernel\.(\\n)?/, "", line)
	while (line ~ /\\n\\n/)
		gsub(/\\n\\n/, "\\n", line)
	return line
}

# What follows the command in a step's line.
function result_of(line, cmd) {
	if (index(line, cmd) != 1)
		return line
	line = substr(line, length(cmd) + 2)
	sub(/^= /, "", line)
	return line
}

# The line a step gives when its result is @result.
function line_for(cmd, result) {
	if (cmd == "log")
		return "log " result
	return cmd " = " result
}

FILENAME == ARGV[1] {
	line = $0
	kernel = 0
	if (line ~ /^#@/) {
		kernel = 1
		line = substr(line, 3)
	} else if (line ~ /^[ \t\r]*(#|$)/) {
		next
	}
	cmd = line
	sub(/#.*/, "", cmd)
	cmd = trim(cmd)
	gsub(/[ \t]+/, " ", cmd)
	if (cmd ~ /^poke /)
		next
	expect = qemu = why = ""
	if (match(line, /#= [^#]*/))
		expect = trim(substr(line, RSTART + 3, RLENGTH - 3))
	if (match(line, /#qemu~ [^#]*/)) {
		qemu = trim(substr(line, RSTART + 7, RLENGTH - 7))
		if (split(qemu, part, / -- /) == 2) {
			qemu = trim(part[1])
			why = trim(part[2])
		}
	}
	steps++
	step_cmd[steps] = cmd
	step_kernel[steps] = kernel
	step_expect[steps] = expect
	step_qemu[steps] = qemu
	step_why[steps] = why
	next
}

FILENAME == ARGV[2] {
	board[++boards] = $0
	next
}

FILENAME == ARGV[3] {
	model[++models] = $0
	next
}

function fail(n, text) {
	printf "    step %d: %s\n", n, text
	failures++
}

END {
	m = 0
	for (n = 1; n <= steps; n++) {
		cmd = step_cmd[n]
		got_board = n <= boards ? norm(board[n]) : "(missing)"
		got_model = "(kernel only)"
		if (!step_kernel[n])
			got_model = ++m <= models ? norm(model[m]) : "(missing)"
		want = step_expect[n] == "" ? "" : line_for(cmd, step_expect[n])
		verdict = "both chips"
		if (step_kernel[n])
			verdict = "board only"
		else if (step_qemu[n] != "")
			verdict = "named difference"
		printf "%3d %-26s board: %s\n", n, substr(cmd, 1, 26), result_of(got_board, cmd)
		if (!step_kernel[n])
			printf "    %-26s model: %s\n", verdict, result_of(got_model, cmd)
		if (step_qemu[n] != "")
			printf "    why: %s\n", step_why[n]
		if (step_qemu[n] != "" && step_why[n] == "")
			fail(n, "a difference without its reason")
		if (step_qemu[n] != "" && result_of(got_board, cmd) !~ ("^(" step_qemu[n] ")$"))
			fail(n, "the board gives \"" got_board "\", which the named difference does not match")
		if (step_qemu[n] == "" && want != "" && got_board != want)
			fail(n, "the board gives \"" got_board "\", expected \"" want "\"")
		if (!step_kernel[n] && want != "" && got_model != want)
			fail(n, "the model gives \"" got_model "\", expected \"" want "\"")
		if (!step_kernel[n] && step_qemu[n] == "" && got_board != got_model)
			fail(n, "the board and the model differ")
	}
	if (boards != steps)
		fail(steps, "the board ran " boards " steps of " steps)
	if (models != m)
		fail(steps, "the model ran " models " steps of " m)
	if (failures) {
		printf "compare: %d failures\n", failures
		exit 1
	}
	printf "compare: %d steps, %d on both chips, every one as expected\n", steps, m
}
