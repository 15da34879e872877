# Times the stages of the build and test scripts, so a slow one shows at once. Sourced by them:
#
#   source tools/stages.sh
#   stage "build" cmake --build build      # prints "== stage: build took 312 s"
#
# A failing stage still fails the script (set -e), and is listed as failed. The outermost script that
# sources this file prints a table of every stage at its end, the stages of the scripts it runs
# included: they add theirs to the list QV7R_STAGE_LOG names, which it makes.

if [[ -z "${QV7R_STAGE_LOG:-}" ]]; then
    QV7R_STAGE_LOG="$(mktemp)"
    export QV7R_STAGE_LOG
    stagesOwnLog=1
fi

currentStage=""
currentStageStart=0

stage()
{
    currentStage="$1"
    currentStageStart=$SECONDS
    echo "== stage: $1"
    "${@:2}"
    stageEnded "took"
}

# Prints and lists the current stage's time, after how it ended ("took" or "failed after").
stageEnded()
{
    local result="$1 $((SECONDS - currentStageStart)) s"
    echo "== stage: $currentStage $result"
    printf '%s\t%s\n' "$currentStage" "$result" >>"$QV7R_STAGE_LOG"
    currentStage=""
}

finishStages()
{
    local status=$?
    [[ -n "$currentStage" ]] && stageEnded "failed after"

    if [[ -n "${stagesOwnLog:-}" ]]; then
        echo "== stage times"
        awk -F '\t' '{ printf "  %-28s %s\n", $1, $2 }' "$QV7R_STAGE_LOG"
        printf '  %-28s %s s\n' "all" "$SECONDS"
        rm -f "$QV7R_STAGE_LOG"
    fi

    exit "$status"
}

trap finishStages EXIT
