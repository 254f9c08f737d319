// The flash library keeps one session and one log sink per process: the tests run one at a time.
using Xunit;

[assembly: CollectionBehavior(DisableTestParallelization = true)]
