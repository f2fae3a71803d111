#!/usr/bin/perl
# A small SMSC for trying the gateway and Kannel without an operator: Kannel's bearerbox binds to it
# over SMPP 3.4. Every submit_sm is recorded as one JSON line; numbers starting with the --reject
# prefix are refused outright, numbers starting with the --undeliverable prefix get an
# "undeliverable" receipt, every other number a "delivered" one.
# With --control FIFO it also plays customers who answer: each line "NUMBER TEXT" written to that named
# pipe (made by the simulator, mode 0600) becomes a mobile-originated deliver_sm from NUMBER to the
# bound ESME (kept until one binds), for example
#   echo '07700900001 STOP' > FIFO
#
#   smsc-simulator.pl --port-file FILE --record FILE [--listen 127.0.0.1] [--port 0] [--control FIFO]
#                     [--undeliverable PREFIX] [--reject PREFIX] [--system-id ID --password PASSWORD]
use strict;
use warnings;

use Fcntl qw(O_RDWR);
use Getopt::Long;
use IO::Select;
use JSON::PP;
use Net::SMPP;
use POSIX qw(strftime);
use Time::HiRes qw(time);

my %opt = (listen => '127.0.0.1', port => 0, undeliverable => '', reject => '', 'system-id' => '', password => '');
GetOptions(\%opt, 'listen=s', 'port=i', 'port-file=s', 'record=s', 'undeliverable=s', 'reject=s',
           'system-id=s', 'password=s', 'control=s')
    or die "usage: $0 --port-file FILE --record FILE [--undeliverable PREFIX] [--reject PREFIX]\n";
die "$0: --port-file and --record are required\n" unless $opt{'port-file'} && $opt{record};

use constant {
    ESME_RINVDSTADR => 0x0000000B,    # invalid destination address
    ESME_RBINDFAIL  => 0x0000000D,
};
my %command = (
    bind_receiver => 0x00000001, bind_transmitter => 0x00000002, submit_sm => 0x00000004,
    unbind => 0x00000006, bind_transceiver => 0x00000009, enquire_link => 0x00000015,
);

my $server = Net::SMPP->new_listen($opt{listen}, port => $opt{port}, smpp_version => 0x34)
    or die "$0: cannot listen on $opt{listen}:$opt{port}: $!\n";
open(my $record, '>>', $opt{record}) or die "$0: cannot write $opt{record}: $!\n";
$record->autoflush(1);
STDOUT->autoflush(1);

# The control pipe is opened for reading and writing, so that it never reads an end of file when a
# writer closes it, and the simulator never waits for a writer.
my $control;
if ($opt{control}) {
    unlink $opt{control} if -p $opt{control};
    POSIX::mkfifo($opt{control}, 0600) or die "$0: cannot make the pipe $opt{control}: $!\n";
    sysopen($control, $opt{control}, O_RDWR) or die "$0: cannot open $opt{control}: $!\n";
}

# The port file appears only once the port listens, written whole.
my $tmp = "$opt{'port-file'}.tmp";
open(my $pf, '>', $tmp) or die "$0: cannot write $tmp: $!\n";
print $pf $server->sockport, "\n";
close $pf;
rename $tmp, $opt{'port-file'} or die "$0: cannot write $opt{'port-file'}: $!\n";

$SIG{TERM} = $SIG{INT} = sub { exit 0 };
$SIG{PIPE} = 'IGNORE';

my $json = JSON::PP->new->canonical;
my $select = IO::Select->new($server);
$select->add($control) if $control;
my $next_id = 1;
my $bound;             # the last session that bound, which receives the incoming messages
my @waiting;           # incoming messages written before any session bound
my $control_buffer = '';

sub stamp { strftime('%y%m%d%H%M', gmtime) }

sub close_session {
    my ($conn) = @_;
    undef $bound if $bound && $bound == $conn;
    $select->remove($conn);
    $conn->close;
}

sub receipt {
    my ($conn, $submit, $id, $delivered) = @_;
    my ($stat, $err, $state) = $delivered ? ('DELIVRD', '000', 2) : ('UNDELIV', '001', 5);
    my $text = sprintf('id:%s sub:001 dlvrd:%s submit date:%s done date:%s stat:%s err:%s text:',
                       $id, $delivered ? '001' : '000', stamp(), stamp(), $stat, $err);
    $conn->deliver_sm(
        async => 1,
        source_addr => $submit->{destination_addr},
        destination_addr => $submit->{source_addr},
        esm_class => 0x04,    # a delivery receipt
        short_message => $text,
        receipted_message_id => "$id\0",
        message_state => chr($state),
    );
}

# A message from a customer's phone (not a receipt): GSM default alphabet, which for letters, digits
# and spaces is the same bytes as ASCII.
sub incoming {
    my ($from, $text) = @_;
    if (!$bound) {
        push @waiting, [$from, $text];
        return;
    }
    $bound->deliver_sm(
        async => 1,
        source_addr => $from,
        destination_addr => 'velmora',
        esm_class => 0x00,
        data_coding => 0x00,
        short_message => $text,
    );
    print STDOUT "incoming from $from: $text\n";
}

sub control_lines {
    my $got = sysread($control, my $chunk, 4096);
    return unless $got;
    $control_buffer .= $chunk;
    while ($control_buffer =~ s/^([^\n]*)\n//) {
        my $line = $1;
        $line =~ s/\r$//;
        if ($line =~ /^\s*(\+?[0-9]{1,20})\s+(.+?)\s*$/) {
            incoming($1, $2);
        } elsif ($line =~ /\S/) {
            print STDERR "control: not \"NUMBER TEXT\": $line\n";
        }
    }
}

sub handle {
    my ($conn, $pdu) = @_;
    my $cmd = $pdu->{cmd};
    if ($cmd == $command{bind_transceiver} || $cmd == $command{bind_transmitter}
        || $cmd == $command{bind_receiver}) {
        my $ok = ($opt{'system-id'} eq '' || $pdu->{system_id} eq $opt{'system-id'})
            && ($opt{password} eq '' || $pdu->{password} eq $opt{password});
        my $resp = $cmd == $command{bind_transceiver} ? 'bind_transceiver_resp'
                 : $cmd == $command{bind_transmitter} ? 'bind_transmitter_resp' : 'bind_receiver_resp';
        $conn->$resp(seq => $pdu->{seq}, system_id => 'velmora-smsc', status => $ok ? 0 : ESME_RBINDFAIL);
        if ($ok && $cmd != $command{bind_transmitter}) {
            $bound = $conn;
            incoming(@{ shift @waiting }) while @waiting && $bound;
        }
        close_session($conn) unless $ok;
    } elsif ($cmd == $command{enquire_link}) {
        $conn->enquire_link_resp(seq => $pdu->{seq});
    } elsif ($cmd == $command{unbind}) {
        $conn->unbind_resp(seq => $pdu->{seq});
        close_session($conn);
    } elsif ($cmd == $command{submit_sm}) {
        submit($conn, $pdu);
    } elsif (!($cmd & 0x80000000)) {
        $conn->generic_nack(seq => $pdu->{seq}, status => 0x00000003);    # unknown command
    }
}

sub submit {
    my ($conn, $pdu) = @_;
    my $to = $pdu->{destination_addr};
    my $message = $pdu->{short_message} // '';
    $message = $pdu->{message_payload} if $message eq '' && defined $pdu->{message_payload};
    my ($udh, $payload) = ('', $message);
    if (($pdu->{esm_class} & 0x40) && length $message) {
        my $length = ord(substr($message, 0, 1)) + 1;
        ($udh, $payload) = (substr($message, 0, $length), substr($message, $length));
    }
    my $rejected = $opt{reject} ne '' && index($to, $opt{reject}) == 0;
    my $id = $rejected ? '' : $next_id++;
    print $record $json->encode({
        time => sprintf('%.6f', time), source => $pdu->{source_addr}, destination => $to,
        data_coding => $pdu->{data_coding}, esm_class => $pdu->{esm_class},
        registered_delivery => $pdu->{registered_delivery},
        udh => unpack('H*', $udh), payload => unpack('H*', $payload),
        result => $rejected ? 'rejected' : 'accepted', id => "$id",
    }), "\n";
    if ($rejected) {
        $conn->submit_sm_resp(seq => $pdu->{seq}, message_id => '', status => ESME_RINVDSTADR);
        return;
    }
    $conn->submit_sm_resp(seq => $pdu->{seq}, message_id => "$id");
    my $delivered = !($opt{undeliverable} ne '' && index($to, $opt{undeliverable}) == 0);
    receipt($conn, $pdu, $id, $delivered) if $pdu->{registered_delivery} & 0x03;
}

while (1) {
    for my $ready ($select->can_read) {
        if ($control && $ready == $control) {
            control_lines();
            next;
        }
        if ($ready == $server) {
            my $conn = $server->accept or next;
            $select->add($conn);
            next;
        }
        my $pdu = $ready->read_pdu;
        if (!$pdu) {
            close_session($ready);
            next;
        }
        handle($ready, $pdu);
    }
}
