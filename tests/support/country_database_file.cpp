/*
 * Writes a country database for tests by running an embedded Perl script in a child process,
 * passing the output path and each network and code pair as the script's arguments. Success is
 * judged only by the child's exit status.
 */
#include "support/country_database_file.h"

#include <sys/wait.h>
#include <unistd.h>

namespace pv::testing_support {

namespace {

// Reserved networks stay: the tests' addresses are all loopback.
constexpr const char* kWriter = R"(
use strict; use warnings;
use MaxMind::DB::Writer::Tree;
my ($path, @pairs) = @ARGV;
my %types = (country => 'map', iso_code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => 6, record_size => 24, database_type => 'Test-Country',
    languages => ['en'], description => { en => 'countries for tests' },
    map_key_type_callback => sub { $types{ $_[0] } },
    remove_reserved_networks => 0, alias_ipv6_to_ipv4 => 1);
while (@pairs) {
    my $network = shift @pairs;
    my $code = shift @pairs;
    $tree->insert_network($network, { country => { iso_code => $code } });
}
open my $out, '>:raw', $path or die "$path: $!";
$tree->write_tree($out);
close $out or die "$path: $!";
)";

} // namespace

bool WriteCountryDatabase(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& networks) {
    // With perl -e, the words after the script become @ARGV, which the script reads as the path
    // and then network and code pairs.
    std::vector<std::string> arguments = {"perl", "-e", kWriter, path};
    for (const auto& [network, code] : networks) {
        arguments.push_back(network);
        arguments.push_back(code);
    }
    // execvp needs a null-ended array of char pointers; these point into arguments, which stays
    // alive across the fork.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // If exec fails, the child leaves with status 127 through _exit, so it runs none of the
    // parent's exit handlers.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp("perl", argv.data());
        ::_exit(127);
    }
    // A failed fork (-1), a wait that does not return this child, a killed child or any nonzero
    // exit all give false.
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace pv::testing_support
