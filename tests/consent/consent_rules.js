// The test's polkit rules: each test user gets one answer for this program's
// actions. lp-slow is answered yes once the test writes to the gate's FIFO,
// so that the test can act on the target while consent is pending.
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("io.github.listprocesses.") != 0)
        return polkit.Result.NOT_HANDLED;
    if (subject.user == "lp-yes")
        return polkit.Result.YES;
    if (subject.user == "lp-no")
        return polkit.Result.NO;
    if (subject.user == "lp-asks")
        return polkit.Result.AUTH_ADMIN;
    if (subject.user == "lp-keeps")
        return polkit.Result.AUTH_ADMIN_KEEP;
    if (subject.user == "lp-slow") {
        // Waits on a FIFO, not in a loop: a loop's forks would take the PIDs
        // the test steers.
        polkit.spawn(["/bin/sh", "-c", "touch @GATE@/pending; read answer < @GATE@/fifo; rm -f @GATE@/pending"]);
        return polkit.Result.YES;
    }
    return polkit.Result.NOT_HANDLED;
});
