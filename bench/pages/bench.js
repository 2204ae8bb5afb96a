// Round trips of a trivial command through the page object; the result is read by the program.
window.__runBench = async (n) => {
  const times = [];
  for (let i = 0; i < 50; i++) await window.__host__.invoke('bench_echo', {});
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await window.__host__.invoke('bench_echo', {});
    times.push(performance.now() - t);
  }
  return times;
};
