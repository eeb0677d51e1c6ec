# Loads a Vagrantfile with a stand-in for Vagrant that records the box and
# the synced folders, and prints them as JSON, one value per line.  Anything
# that calls system() is reported, so a test sees code that ran.
require 'json'

$box = nil
$folders = []

def system(*args)
  puts "RAN #{JSON.generate(args)}"
  nil
end

class Recorder
  def method_missing(name, *args, **options, &block)
    $box = args.first if name == :box=
    $folders << [args[0], args[1]] if name == :synced_folder
    block&.call(Recorder.new)
    self
  end

  def respond_to_missing?(*)
    true
  end
end

module Vagrant
  def self.configure(_version)
    yield Recorder.new
  end
end

load ARGV[0]
puts JSON.generate(['box', $box])
$folders.each { |host, guest| puts JSON.generate([host, guest]) }
