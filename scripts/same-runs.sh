#!/usr/bin/env bash
# Same runs: proves that a refactor changes no behaviour. One table of command
# lines (below) runs against two builds of the simulator tool, OLD_SIM and
# NEW_SIM, each case in a fresh folder that holds the same input files, with a
# board memory (QZ4826_SIM_SDRAM) and a link trace (QZ4826_SIM_TRACE) of its
# own, no terminal and a clean environment; both builds run under the same
# name, qz4826s1-sim. Compared per case: standard output, standard error, the
# exit status of every run, the bytes sent on the link, the board memory and
# every file left in the folder (names, modes and contents). Each build runs
# every case twice first: a case whose two runs on one build differ is timing
# dependent and reported as flaky, never silently dropped. The report shows
# each case that differs with a short diff, then "N cases, K identical, D
# differ"; the exit status is 0 only when no case differs and none is flaky.
#
# Usage: scripts/same-runs.sh OLD_SIM NEW_SIM    (two qz4826s1-sim executables)
#   SAME_RUNS_ONLY=REGEX  only the cases whose name matches
#   SAME_RUNS_JOBS=N      runs at a time (default 2)
#   SAME_RUNS_KEEP=1      keep the work folder (each run's folder and record)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages perl util-linux coreutils diffutils

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
    echo "usage: $0 OLD_SIM NEW_SIM   (paths to two qz4826s1-sim executables)" >&2
    exit 2
fi
jobs=${SAME_RUNS_JOBS:-2}
only=${SAME_RUNS_ONLY:-}
case_timeout=60  # seconds; the slowest case waits about 4 s

# The cases: a name, then one or more commands for bash, run in the case's
# folder with standard input from /dev/null. `sim` is the build under test;
# the exit status of every sim run is recorded. Numbers given to the tool are
# hexadecimal, the simulator's fault counts decimal. The folder holds:
#   one.bin small.bin (0x64 bytes) b7fff.bin b8000.bin b8001.bin b10000.bin
#   b18001.bin big.bin (0x40000) empty.bin, diff10000.bin (b10000.bin with
#   byte 0x9C40 inverted), old.bin (an existing file to read over), folder/
# The board memory is ../sdram.bin and the trace ../trace.bin (relative, so
# no path of the work folder can reach a message): a case doesn't cd.
# Idle fill 65600 bytes, set address 5, a data command's header 3: the
# writefail and block counts below land in the command they name.
read -r -d '' table <<'CASES' || true
# --- write mode: lengths around the block size, offsets, the mode letter
w-1                         sim -w one.bin
w-64                        sim -w small.bin
w-7fff                      sim -w b7fff.bin
w-8000                      sim -w b8000.bin
w-8001                      sim -w b8001.bin
w-10000                     sim -w b10000.bin
w-18001                     sim -w b18001.bin
w-40000-offset              sim -w big.bin 123456
w-upper-offset-7fff         sim -W b8001.bin 7FFF
w-offset-0x                 sim -w small.bin 0x1000
w-offset-0X-mixed-case      sim -w small.bin 0XaBcDe
w-over-the-top              sim -w b8001.bin FFFFC000; sim -r out.bin 8001 FFFFC000
w-empty-file                sim -w empty.bin
w-over-written              sim -w b18001.bin; sim -w b8001.bin 8000; sim --yes -r out.bin 18001
w-plain-args-ignored        sim -w small.bin 10 more words
w-file-called-dash          cp small.bin ./-; sim -w ./- 40
w-stdout-closed             sim -w b8001.bin >&-
w-stdin                     sim -w - <b18001.bin
w-stdin-pipe-offset         cat b10000.bin | sim -w - 8000
w-stdin-empty               sim -w - <empty.bin
# --- write mode refused
w-no-file                   sim -w
w-missing-file              sim -w missing.bin
w-folder                    sim -w folder
w-bad-offset                sim -w small.bin 12G4
w-offset-9-digits           sim -w small.bin 100000000
w-offset-bare-0x            sim -w small.bin 0x
w-option-after-offset       sim -w small.bin 0 --verify
w-option-after-file         sim -w small.bin --quiet
w-upper-option-after        sim -W small.bin --yes
# --- read mode
r-1                         sim -w small.bin; sim -r out.bin 1
r-7fff                      sim -w big.bin; sim -r out.bin 7FFF
r-8000-upper                sim -w big.bin; sim -R out.bin 8000 100
r-8001                      sim -w big.bin; sim -r out.bin 8001 1
r-10000                     sim -w big.bin; sim -r out.bin 10000 7FFF
r-18001                     sim -w big.bin; sim -r out.bin 18001 0x8000
r-unwritten                 sim -r out.bin 40000 1000000
r-plain-args-ignored        sim -w small.bin; sim -r out.bin 10 0 extra
r-stdout                    sim -w b18001.bin; sim -r - 18001 >got.bin
r-stdout-pipe               sim -w b10000.bin 10; sim -r - 10000 10 | od -A x -t x1 | tail -n 3
r-stdout-closed             sim -r - 100 >&-
r-file-called-dash          sim -w small.bin; sim -r ./- 64
r-existing-yes              sim -w b18001.bin; sim --yes -r old.bin 18001
r-existing-refused          sim -w b18001.bin; sim -r old.bin 100
r-existing-piped-y          sim -w b18001.bin; echo y | sim -r old.bin 100
r-existing-after-new        sim -w small.bin; sim -r new.bin 64; sim -r new.bin 10
r-into-folder               sim -r folder 100
r-into-missing-folder       sim -r nodir/out.bin 100
r-no-length                 sim -r out.bin
r-zero-length               sim -r out.bin 0
r-bad-length                sim -r out.bin xyz
r-bad-offset                sim -r out.bin 10 zz
r-length-9-digits           sim -r out.bin 1FFFFFFFF
r-option-after-offset       sim -r out.bin 100 0 --yes
r-option-after-length       sim -r out.bin 100 --yes
r-verify-refused            sim --verify -r out.bin 100
r-only-mode                 sim -r
unknown-mode                sim -x small.bin
# --- options
no-arguments                sim
help                        sim --help
version                     sim --version
help-then-version           sim --help --version
version-then-bad-option     sim --version --frob
list                        sim --list
list-then-help              sim --list --help
unknown-option              sim --frob -w small.bin
single-dash-option          sim -verify -w small.bin
bare-double-dash            sim -- -w small.bin
yes-quiet                   sim -w b18001.bin; sim --yes --quiet -r old.bin 18001 100
quiet-write                 sim --quiet -w b18001.bin
flags-repeated              sim --quiet --yes --quiet --yes -r out.bin 8001
verify                      sim --verify -w b18001.bin 100
verify-read-ahead-7fff      sim --verify --read-ahead -w big.bin 7FFF
verify-empty                sim --verify --quiet -w empty.bin
verify-stdin                sim --verify -w - <small.bin
read-ahead-1                sim -w small.bin; sim --read-ahead -r out.bin 1
read-ahead-8000             sim -w big.bin; sim --read-ahead -r out.bin 8000
read-ahead-18001            sim -w big.bin; sim --read-ahead --quiet -r out.bin 18001 3
read-ahead-stdout           sim -w big.bin; sim --read-ahead -r - 40000 >got.bin
# --- several devices, and choosing one
several-no-choice           QZ4826_SIM_DEVICES=3 sim --verify -w b10000.bin
several-list                QZ4826_SIM_DEVICES=3 QZ4826_SIM_BOARD=1 sim --list
several-serial              QZ4826_SIM_DEVICES=3 QZ4826_SIM_BOARD=1 sim --serial QZSIM001 --verify -w b10000.bin
several-index               export QZ4826_SIM_DEVICES=3 QZ4826_SIM_BOARD=2; sim --index 2 -w b8001.bin; sim --index 2 --read-ahead -r out.bin 8001
several-location            QZ4826_SIM_DEVICES=3 QZ4826_SIM_BOARD=1 sim --location 1-2 --compare small.bin
several-write-to-cable      QZ4826_SIM_DEVICES=3 QZ4826_SIM_BOARD=1 sim -w small.bin
several-read-from-cable     QZ4826_SIM_DEVICES=3 QZ4826_SIM_BOARD=1 sim --index 0 -r out.bin 100
no-devices                  QZ4826_SIM_DEVICES=0 sim -w small.bin
no-devices-list             QZ4826_SIM_DEVICES=0 sim --list
serial-not-there            sim --serial NOPE -w small.bin
index-not-there             QZ4826_SIM_DEVICES=2 sim --index 2 -r out.bin 100
location-not-there          sim --location 9-9 -r out.bin 100
serial-missing-value        sim --serial
serial-then-mode            sim --serial -w small.bin
serial-empty-value          sim --serial '' -w small.bin
index-letters               sim --index 1x -w small.bin
index-negative              sim --index -5 -w small.bin
index-too-large             sim --index 99999999999 -w small.bin
index-twice                 sim --index 0 --index 0 -w small.bin
serial-twice                sim --serial QZSIM000 --serial QZSIM000 -w small.bin
location-twice              sim --location 1-1 --location 1-1 -w small.bin
serial-and-index            sim --serial QZSIM000 --index 0 -w small.bin
device-busy                 QZ4826_SIM_FAULT=stall:0 sim -r held.bin 100 >held.txt & until [ -s ../trace.bin ]; do sleep 0.01; done; sim --list; sim -w small.bin; wait
# --- --test
test-100                    sim --test 100
test-18001-at-7fff          sim --test 18001 7FFF
test-quiet-read-ahead       sim --quiet --read-ahead --test 10001 1
test-over-data              sim -w big.bin; sim --test 8000 8000; sim --yes -r out.bin 40000
test-plain-arg-ignored      sim --test 100 0 extra
test-zero                   sim --test 0
test-bad-length             sim --test zz
test-bad-offset             sim --test 100 qq
test-no-length              sim --test
test-mode-as-length         sim --test -w small.bin
test-alias                  QZ4826_SIM_FAULT=alias:8000 sim --test 10000
test-alias-read-ahead       QZ4826_SIM_FAULT=alias:10000 sim --read-ahead --test 20000 100
test-stuckbit               QZ4826_SIM_FAULT=stuckbit:3 sim --test 8000
test-flip                   QZ4826_SIM_FAULT=flip:100 sim --test 1000
test-flip-then-stall        QZ4826_SIM_FAULT=flip:100,stall:40000 sim --test 8000
test-stall-read-ahead       QZ4826_SIM_FAULT=stall:20000 sim --read-ahead --test 18001
test-writefail              QZ4826_SIM_FAULT=writefail:70000 sim --test 10000
test-unplug                 QZ4826_SIM_FAULT=unplug:30000 sim --test 10000
test-block                  QZ4826_SIM_FAULT=block:100000 sim --test 10000
# --- --compare
compare-equal               sim -w b18001.bin 100; sim --compare b18001.bin 100
compare-equal-read-ahead    sim -w big.bin; sim --read-ahead --quiet --compare big.bin
compare-different           sim -w b10000.bin; sim --compare diff10000.bin
compare-different-ra        sim -w b10000.bin; sim --read-ahead --compare diff10000.bin
compare-wrong-offset        sim -w b10000.bin; sim --compare b10000.bin 1
compare-1-and-8001          sim -w b8001.bin; sim --compare one.bin; sim --compare b8001.bin
compare-empty               sim --compare empty.bin
compare-missing             sim --compare missing.bin
compare-folder              sim --compare folder
compare-stdin               sim --compare - <small.bin
compare-no-length           sim --compare /dev/null
compare-bad-offset          sim --compare small.bin xyz
compare-no-file             sim --compare
compare-plain-arg-ignored   sim -w small.bin; sim --compare small.bin 0 extra
compare-with-serial         export QZ4826_SIM_DEVICES=2; sim -w small.bin; sim --serial QZSIM000 --compare small.bin
# --- accepted before the command line is read one way, refused after: meant to differ
late-mode-after-test        sim --test 100 0 -w small.bin
late-option-after-test      sim --test 100 --verify
late-option-after-compare   sim -w small.bin; sim --compare small.bin 0 --quiet
# --- simulator faults
fault-list                  QZ4826_SIM_FAULT=list sim -w small.bin
fault-list-list             QZ4826_SIM_FAULT=list sim --list
fault-open                  QZ4826_SIM_FAULT=open sim -r out.bin 100
fault-open-existing         QZ4826_SIM_FAULT=open sim --yes -r old.bin 100
fault-stale-write           QZ4826_SIM_FAULT=stale sim --verify -w b10000.bin
fault-stale-read-ra         sim -w b18001.bin; QZ4826_SIM_FAULT=stale sim --read-ahead -r out.bin 18001
fault-stale-0               QZ4826_SIM_FAULT=stale:0 sim --verify -w b8001.bin
fault-stale-in-drain        QZ4826_SIM_FAULT=stale:20 sim --verify -w b18001.bin
fault-stale-after-drain     sim -w b10000.bin; QZ4826_SIM_FAULT=stale:1000 sim -r out.bin 10000
fault-stale-after-drain-ra  sim -w b10000.bin; QZ4826_SIM_FAULT=stale:1000 sim --read-ahead --compare b10000.bin
fault-sending-drained       QZ4826_SIM_FAULT=sending:100000:300 sim --verify -w b10000.bin
fault-sending-kept          QZ4826_SIM_FAULT=sending:16777216:8000 sim -r out.bin 100
fault-midwrite              QZ4826_SIM_FAULT=midwrite:100 sim -w small.bin; sim --yes -r out.bin 100 F00000
fault-midwrite-65536        QZ4826_SIM_FAULT=midwrite:65536 sim --verify -w b8001.bin
fault-stall-0               QZ4826_SIM_FAULT=stall:0 sim -r out.bin 100
fault-stall-block-2         sim -w big.bin; QZ4826_SIM_FAULT=stall:40000 sim -r out.bin 18001
fault-stall-block-2-ra      sim -w big.bin; QZ4826_SIM_FAULT=stall:40000 sim --read-ahead -r out.bin 18001
fault-stall-boundary-ra     sim -w big.bin; QZ4826_SIM_FAULT=stall:32768 sim --read-ahead -r out.bin 10000
fault-stall-verify          QZ4826_SIM_FAULT=stall:40000 sim --verify -w big.bin
fault-stall-verify-ra       QZ4826_SIM_FAULT=stall:65536 sim --verify --read-ahead -w b18001.bin
fault-stall-compare-ra      sim -w big.bin; QZ4826_SIM_FAULT=stall:100 sim --read-ahead --compare big.bin
fault-flip-read             sim -w b8001.bin; QZ4826_SIM_FAULT=flip:0 sim -r out.bin 8001
fault-flip-verify           QZ4826_SIM_FAULT=flip:32768 sim --verify -w b10000.bin
fault-flip-verify-ra        QZ4826_SIM_FAULT=flip:98304 sim --verify --read-ahead -w b18001.bin
fault-flip-compare          sim -w b10000.bin; QZ4826_SIM_FAULT=flip:40000 sim --compare b10000.bin
fault-writefail-fill        QZ4826_SIM_FAULT=writefail:100 sim -w small.bin
fault-writefail-address     QZ4826_SIM_FAULT=writefail:65602 sim -w small.bin
fault-writefail-data        QZ4826_SIM_FAULT=writefail:100000 sim -w big.bin
fault-writefail-read        QZ4826_SIM_FAULT=writefail:65609 sim -r out.bin 18001
fault-writefail-read-ra     QZ4826_SIM_FAULT=writefail:65609 sim --read-ahead -r out.bin 18001
fault-writefail-verify-ra   QZ4826_SIM_FAULT=writefail:98384 sim --verify --read-ahead -w b8001.bin
fault-unplug-0              QZ4826_SIM_FAULT=unplug:0 sim -w small.bin
fault-unplug-read           sim -w big.bin; QZ4826_SIM_FAULT=unplug:40000 sim -r out.bin 18001
fault-unplug-read-ra        sim -w big.bin; QZ4826_SIM_FAULT=unplug:40000 sim --read-ahead -r out.bin 18001
fault-unplug-verify         QZ4826_SIM_FAULT=unplug:1000 sim --verify -w b8001.bin
fault-block-fill            QZ4826_SIM_FAULT=block:1000 sim -w small.bin
fault-block-data            QZ4826_SIM_FAULT=block:100000 sim -w big.bin
fault-block-read            QZ4826_SIM_FAULT=block:65609 sim -r out.bin 18001
fault-block-read-ra         QZ4826_SIM_FAULT=block:65609 sim --read-ahead -r out.bin 18001
fault-block-verify-ra       QZ4826_SIM_FAULT=block:98384 sim --verify --read-ahead -w b8001.bin
fault-alias-verify          QZ4826_SIM_FAULT=alias:10000 sim --verify -w b18001.bin
fault-stuckbit-read         sim -w b8000.bin; QZ4826_SIM_FAULT=stuckbit:7 sim -r out.bin 8000
fault-two-at-once           QZ4826_SIM_FAULT=stale,flip:5 sim --verify -w small.bin
# --- the simulator's own settings
sim-bad-fault               QZ4826_SIM_FAULT=bogus sim -w small.bin
sim-bad-fault-value         QZ4826_SIM_FAULT=stall:x sim -w small.bin
sim-bad-devices             QZ4826_SIM_DEVICES=200 sim --list
sim-bad-board               QZ4826_SIM_DEVICES=2 QZ4826_SIM_BOARD=2 sim -w small.bin
sim-default-memory          unset QZ4826_SIM_SDRAM; sim -w small.bin; sim -r out.bin 64
sim-memory-a-folder         QZ4826_SIM_SDRAM=folder sim -w small.bin
CASES

names=()
commands=()
declare -A seen=()
while IFS= read -r line; do
    case $line in '' | '#'*) continue ;; esac
    name=${line%% *}
    command=${line#"$name"}
    command=${command#"${command%%[! ]*}"}
    [ -z "${seen[$name]:-}" ] || { echo "case $name is in the table twice" >&2; exit 2; }
    seen[$name]=1
    if [ -z "$only" ] || [[ $name =~ $only ]]; then
        names+=("$name")
        commands+=("$command")
    fi
done <<<"$table"
[ ${#names[@]} -gt 0 ] || { echo "no case matches '$only'" >&2; exit 2; }

umask 022
work=$(mktemp -d "${TMPDIR:-/tmp}/same-runs.XXXXXX")
if [ "${SAME_RUNS_KEEP:-}" = 1 ]; then
    echo "work folder: $work"
else
    trap 'rm -rf "$work"' EXIT
fi
# both builds under one name, which the tool may print
mkdir -p "$work/bin-old" "$work/bin-new" "$work/runs"
cp "$1" "$work/bin-old/qz4826s1-sim"
cp "$2" "$work/bin-new/qz4826s1-sim"

# The helper: input files, a record of a run's folder, the first differing
# byte of two files, and a printable form of a text output.
cat >"$work/helper.pl" <<'PERL'
use strict;
use warnings;
use Digest::MD5 qw(md5 md5_hex);

my $command = shift @ARGV;

# n bytes that depend on the name only: MD5 of "name:i" for i = 0, 1, ...
sub bytes_of {
    my ($name, $n) = @_;
    my $out = '';
    my $i = 0;
    $out .= md5("$name:" . $i++) while length $out < $n;
    return substr($out, 0, $n);
}

sub put {
    my ($path, $data) = @_;
    open my $f, '>:raw', $path or die "$path: $!";
    print $f $data;
    close $f or die "$path: $!";
}

# The non-zero 4 KiB blocks of a file, offset => MD5, reading only its data
# extents: a hole and written zeros are the same memory, and a board memory
# file may span 4 GiB sparsely.
sub blocks_of {
    my ($path) = @_;
    my %blocks;
    open my $f, '<:raw', $path or die "$path: $!";
    my $size = -s $f;
    my $pos = 0;
    while ($pos < $size) {
        my $data = sysseek($f, $pos, 3);  # SEEK_DATA
        last if !defined $data && $!{ENXIO};
        $data = $pos unless defined $data;
        my $hole = sysseek($f, $data, 4);  # SEEK_HOLE
        $hole = $size unless defined $hole;
        for (my $at = $data - $data % 4096; $at < $hole; $at += 4096) {
            sysseek($f, $at, 0) or die "$path: $!";
            my $got = sysread($f, my $buffer, 4096);
            die "$path: $!" unless defined $got;
            next if $buffer =~ /\A\0*\z/;
            $blocks{$at} = md5_hex($buffer);
        }
        $pos = $hole + (4096 - $hole % 4096) % 4096;
    }
    close $f;
    return \%blocks;
}

sub record {
    my ($root, $relative) = @_;
    my $dir = $relative eq '' ? $root : "$root/$relative";
    opendir my $d, $dir or die "$dir: $!";
    my @names = sort grep { $_ ne '.' && $_ ne '..' } readdir $d;
    closedir $d;
    for my $name (@names) {
        my $path = $relative eq '' ? $name : "$relative/$name";
        my $full = "$root/$path";
        my @st = lstat $full or die "$full: $!";
        my $mode = sprintf '%04o', $st[2] & 07777;
        if (-l _) {
            print "$path\tlink -> ", readlink($full), "\n";
        } elsif (-d _) {
            print "$path\tfolder $mode\n";
            record($root, $path);
        } elsif (-f _) {
            print "$path\tfile $mode $st[7] bytes\n";
            my $blocks = blocks_of($full);
            printf "%s\t\@0x%X %s\n", $path, $_, $blocks->{$_} for sort { $a <=> $b } keys %$blocks;
        } else {
            print "$path\tother $mode\n";
        }
    }
}

if ($command eq 'inputs') {
    my ($dir) = @ARGV;
    my %sizes = ('one.bin' => 1, 'small.bin' => 0x64, 'b7fff.bin' => 0x7FFF, 'b8000.bin' => 0x8000,
                 'b8001.bin' => 0x8001, 'b10000.bin' => 0x10000, 'b18001.bin' => 0x18001,
                 'big.bin' => 0x40000, 'empty.bin' => 0, 'old.bin' => 0x1000);
    put("$dir/$_", bytes_of($_, $sizes{$_})) for keys %sizes;
    my $different = bytes_of('b10000.bin', 0x10000);
    substr($different, 0x9C40, 1) = chr(ord(substr($different, 0x9C40, 1)) ^ 0xFF);
    put("$dir/diff10000.bin", $different);
    mkdir "$dir/folder" or die "$dir/folder: $!";
    put("$dir/folder/inner.bin", bytes_of('inner.bin', 0x40));
} elsif ($command eq 'record') {
    record($ARGV[0], '');
} elsif ($command eq 'firstdiff') {
    # the first byte at which two files differ, as far as the shorter goes,
    # else the shorter one's size
    my ($one, $two) = @ARGV;
    my ($ba, $bb) = (blocks_of($one), blocks_of($two));
    my %at = (%$ba, %$bb);
    my $first;
    for my $block (sort { $a <=> $b } keys %at) {
        next if ($ba->{$block} // '') eq ($bb->{$block} // '');
        my @data;
        for my $path ($one, $two) {
            open my $f, '<:raw', $path or die "$path: $!";
            sysseek($f, $block, 0);
            sysread($f, my $buffer, 4096);
            push @data, $buffer . ("\0" x (4096 - length $buffer));
        }
        my $i = 0;
        $i++ while $i < 4096 && substr($data[0], $i, 1) eq substr($data[1], $i, 1);
        $first = $block + $i;
        last;
    }
    my ($sa, $sb) = (-s $one, -s $two);
    my $shorter = $sa < $sb ? $sa : $sb;
    $first = $shorter if !defined $first || $first > $shorter;
    print "$first\n";
} elsif ($command eq 'text') {
    # a text output made printable: a run of backspaces (the progress line's
    # redraw) as [N bs], other control bytes as \xNN, long lines cut
    my ($path) = @ARGV;
    open my $f, '<:raw', $path or die "$path: $!";
    local $/;
    my $text = <$f> // '';
    $text =~ s/(\x08+)/'[' . length($1) . ' bs]'/ge;
    $text =~ s/([^\n\x20-\x7e])/sprintf('\\x%02x', ord $1)/ge;
    my @lines = split /\n/, $text, -1;
    if (@lines && $lines[-1] eq '') {
        pop @lines;
    } elsif (@lines) {
        $lines[-1] .= '[no newline at the end]';
    }
    for my $line (@lines) {
        $line = substr($line, 0, 160) . '...' if length $line > 163;
        print "$line\n";
    }
} elsif ($command eq 'istext') {
    my ($path) = @ARGV;
    open my $f, '<:raw', $path or die "$path: $!";
    exit 1 if -s $f > 65536;
    local $/;
    my $text = <$f> // '';
    exit($text =~ /\0/ ? 1 : 0);
} else {
    die "unknown helper command $command\n";
}
PERL
helper() { perl "$work/helper.pl" "$@"; }

mkdir "$work/inputs"
helper inputs "$work/inputs"

# Defined in every case's shell: the tool, its exit status recorded.
# shellcheck disable=SC2016  # expanded in the case's shell
prelude='sim() { qz4826s1-sim "$@"; set -- $?; echo "qz4826s1-sim exit $1" >>../status; return "$1"; }
'

# One run of case i on build old|new, repetition r: a folder of its own with
# the inputs in dir/, the outputs beside it; then its record.
run_one() {
    local i=$1 build=$2 r=$3
    local run="$work/runs/$i.$build.$r"
    mkdir -p "$run/tmp"
    cp -a "$work/inputs" "$run/dir"
    local status=0
    (cd "$run/dir" && env -i PATH="$work/bin-$build:/usr/bin:/bin" LC_ALL=C TMPDIR=../tmp \
        QZ4826_SIM_SDRAM=../sdram.bin QZ4826_SIM_TRACE=../trace.bin \
        setsid -w timeout -k 5 "$case_timeout" bash -c "$prelude${commands[$i]}" \
        </dev/null >"$run/stdout" 2>"$run/stderr") || status=$?
    echo "case exit $status" >>"$run/status"
    helper record "$run" >"$run.record"
}

# What differs between two runs' folders, shortly: each path that is in one
# only or differs, with a text diff or the bytes at the first difference.
show_difference() {
    local a=$1 b=$2 label_a=$3 label_b=$4
    local paths path
    paths=$(diff "$a.record" "$b.record" | sed -n 's/^[<>] \([^\t]*\)\t.*/\1/p' | sort -u) || true
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        local what
        case $path in
        stdout | stderr | status) what=$path ;;
        sdram.bin) what="board memory (sdram.bin)" ;;
        trace.bin) what="link trace (trace.bin)" ;;
        dir/*) what="file ${path#dir/}" ;;
        tmp/*) what="file in TMPDIR: ${path#tmp/}" ;;
        *) what=$path ;;
        esac
        # the record's first line of the path: kind, mode and size; the others
        # its contents
        local kind_a kind_b
        kind_a=$(grep -P "^\Q$path\E\t[^@]" "$a.record" | cut -f 2) || true
        kind_b=$(grep -P "^\Q$path\E\t[^@]" "$b.record" | cut -f 2) || true
        if [ -z "$kind_a" ] || [ -z "$kind_b" ]; then
            echo "  $what: only in $([ -n "$kind_a" ] && echo "$label_a" || echo "$label_b")"
            continue
        fi
        if [ "${kind_a% * bytes}" != "${kind_b% * bytes}" ]; then
            echo "  $what: $kind_a in $label_a, $kind_b in $label_b"
        fi
        if [ "${kind_a%% *}" != file ] || [ "${kind_b%% *}" != file ] ||
            { [ "${kind_a##* 0??? }" = "${kind_b##* 0??? }" ] &&
                cmp -s <(grep -P "^\Q$path\E\t@" "$a.record") <(grep -P "^\Q$path\E\t@" "$b.record"); }; then
            continue  # the same contents
        fi
        if helper istext "$a/$path" && helper istext "$b/$path"; then
            echo "  $what:"
            diff --label "$label_a" --label "$label_b" -U 1 <(helper text "$a/$path") <(helper text "$b/$path") |
                sed -n '1,14s/^/    /p' || true
        else
            local at
            at=$(helper firstdiff "$a/$path" "$b/$path")
            printf '  %s: %s bytes in %s, %s in %s; first difference at byte 0x%X:\n' "$what" \
                "$(stat -c %s "$a/$path")" "$label_a" "$(stat -c %s "$b/$path")" "$label_b" "$at"
            local from=$((at / 16 * 16))
            printf '    %-4s %s\n' "$label_a" "$(od -A x -t x1 -j "$from" -N 16 "$a/$path" | head -n 1)"
            printf '    %-4s %s\n' "$label_b" "$(od -A x -t x1 -j "$from" -N 16 "$b/$path" | head -n 1)"
        fi
    done <<<"$paths"
}

# One case: two runs on each build, in turn; then its verdict (identical,
# differ or flaky) and its part of the report. The runs of an identical case
# are removed at once, so the work folder stays small.
judge_case() {
    local i=$1
    local base="$work/runs/$i"
    run_one "$i" old 1
    run_one "$i" new 1
    run_one "$i" old 2
    run_one "$i" new 2
    local unsteady="" verdict
    cmp -s "$base.old.1.record" "$base.old.2.record" || unsteady="OLD"
    cmp -s "$base.new.1.record" "$base.new.2.record" || unsteady="$unsteady${unsteady:+ and }NEW"
    if [ -n "$unsteady" ]; then
        verdict=flaky
        echo "FLAKY ${names[$i]}: two runs of $unsteady differ: ${commands[$i]}"
        if [[ $unsteady == OLD* ]]; then show_difference "$base.old.1" "$base.old.2" OLD1 OLD2; fi
        if [[ $unsteady == *NEW ]]; then show_difference "$base.new.1" "$base.new.2" NEW1 NEW2; fi
    elif cmp -s "$base.old.1.record" "$base.new.1.record"; then
        verdict=identical
    else
        verdict=differ
        echo "DIFFER ${names[$i]}: ${commands[$i]}"
        show_difference "$base.old.1" "$base.new.1" OLD NEW
    fi >"$base.report"
    echo "$verdict" >"$base.verdict"
    if [ "$verdict" = identical ] && [ "${SAME_RUNS_KEEP:-}" != 1 ]; then
        rm -rf "$base".*.[12] "$base".*.record
    fi
}

# an interrupted run stops its cases (a tool still running ends by its time-out)
trap 'kill $(jobs -p) 2>/dev/null; exit 130' INT TERM
start=$SECONDS
running=0
for i in "${!names[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    judge_case "$i" &
    running=$((running + 1))
done
wait

identical=0
differ=0
flaky=0
for i in "${!names[@]}"; do
    base="$work/runs/$i"
    cat "$base.report" 2>/dev/null || true
    case $(cat "$base.verdict" 2>/dev/null) in
    identical) identical=$((identical + 1)) ;;
    flaky) flaky=$((flaky + 1)) ;;
    *)
        [ -e "$base.verdict" ] || echo "DIFFER ${names[$i]}: the harness failed to run it"
        differ=$((differ + 1))
        ;;
    esac
done
summary="${#names[@]} cases, $identical identical, $differ differ"
[ "$flaky" -eq 0 ] || summary="$summary, $flaky flaky (each build run twice; not compared)"
echo "$summary ($((SECONDS - start)) s)"
[ "$differ" -eq 0 ] && [ "$flaky" -eq 0 ]
