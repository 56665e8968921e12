<#
.SYNOPSIS
    The events of qvignition-service.exe (source "qvignition"), with the vehicle
    PC that told each one: on this PC or the PCs named, in a collector's
    Forwarded Events log, or in exported .evtx files. The last days' warnings
    and errors, how each run ended, and which vehicles lost power before the
    off-delay ran out.

.DESCRIPTION
    The event IDs: 1xx information, 2xx warning, 3xx error. How the last run
    ended: 201 the PC lost power before the off-delay ran out, so its power
    supply cuts the power sooner than off_delay_seconds; 211 after the off-delay,
    while the action waited for holds or was under way; 212 during the shutdown,
    before Windows had stopped the service; 213 while nothing ran; 202 the
    service itself ended.

    Each event's first string is its text, and the fields that follow come in
    an order fixed for each ID (OPERATOR.md, "The events' fields"). The script
    shows the text from the event itself, so it reads the same on a collector
    or a PC where the service and its message file are not installed. The
    column Machine is the PC that wrote the event.

.PARAMETER ComputerName
    The PCs whose log is read, by default this one; on a collector, the
    collector itself.

.PARAMETER Days
    How many days back the warnings and errors go.

.PARAMETER LogName
    Application (the default), or ForwardedEvents on a collector.

.PARAMETER Path
    Exported event files (.evtx, wildcards allowed) to read instead of a log,
    such as those a scheduled collection brings in (qvignition-export.cmd).

.EXAMPLE
    .\qvignition-events.ps1
    .\qvignition-events.ps1 -ComputerName vehicle-017, vehicle-018 -Days 7
    .\qvignition-events.ps1 -LogName ForwardedEvents   # on a forwarding collector
    .\qvignition-events.ps1 -Path D:\Fleet\qvignition\*.evtx -Days 30

.NOTES
    Another PC is read through the Remote Event Log Management firewall rules,
    by an account that may read its Application log. The filters are XPath on
    the event itself, so the source need not be registered where it is read.
#>
[CmdletBinding(DefaultParameterSetName = 'Log')]
param(
    [Parameter(ParameterSetName = 'Log')]
    [string[]] $ComputerName = @($env:COMPUTERNAME),
    [int] $Days = 1,
    [Parameter(ParameterSetName = 'Log')]
    [string] $LogName = 'Application',
    [Parameter(ParameterSetName = 'File', Mandatory = $true)]
    [string[]] $Path
)

# How a run ended, by event ID.
$PowerLostEarly = 201
$ServiceEndedUnexpectedly = 202
$PowerLostAfterDelay = 211
$PowerLostInShutdown = 212
$PowerLostWhileIdle = 213
$RunEndings = $PowerLostEarly, $ServiceEndedUnexpectedly, $PowerLostAfterDelay,
    $PowerLostInShutdown, $PowerLostWhileIdle
# The endings whose fields hold the seconds to the power cut, at the least and at the most.
$WithSeconds = $PowerLostEarly, $PowerLostAfterDelay, $PowerLostInShutdown

# Where the events are read: each PC's log, or the files given.
if ($Path) {
    $Places = @(@{ Name = ($Path -join ', '); Source = @{ Path = $Path } })
} else {
    $Places = @(foreach ($computer in $ComputerName) {
            @{ Name = $computer; Source = @{ LogName = $LogName; ComputerName = $computer } }
        })
}

# The events of the source in $Source that match $Where, a test inside
# System. Get-WinEvent stops with an error when nothing matches: that is no
# event, not a fault.
function Get-QvignitionEvents([hashtable] $Source, [string] $Where) {
    $query = "*[System[Provider[@Name='qvignition'] and ($Where)]]"
    try {
        Get-WinEvent @Source -FilterXPath $query -ErrorAction Stop
    } catch {
        if ($_.FullyQualifiedErrorId -notlike 'NoMatchingEventsFound*') { throw }
    }
}

# The event's string at $Index (0 is its text, its fields follow), or '' when
# it has none there.
function Get-Field($Record, [int] $Index) {
    if ($Record.Properties.Count -gt $Index) { [string] $Record.Properties[$Index].Value } else { '' }
}

$Machine = @{ Label = 'Machine'; Expression = { $_.MachineName } }
$Text = @{ Label = 'Text'; Expression = { Get-Field $_ 0 } }
$Ending = @{ Label = 'Ending'; Expression = { Get-Field $_ 1 } }
$AliveAt = @{ Label = 'AliveAt (UTC)'; Expression = { Get-Field $_ 2 } }
$Seconds = @{ Label = 'Seconds'; Expression = {
        if ($WithSeconds -contains $_.Id) { '{0}-{1}' -f (Get-Field $_ 5), (Get-Field $_ 6) }
    }
}
$Milliseconds = [int64] $Days * 24 * 3600 * 1000
$IsEnding = ($RunEndings | ForEach-Object { "EventID=$_" }) -join ' or '

foreach ($place in $Places) {
    $name = $place.Name
    Write-Output "== ${name}: warnings and errors of the last $Days day(s)"
    # Level 2 is an error, 3 a warning.
    Get-QvignitionEvents $place.Source "(Level=2 or Level=3) and TimeCreated[timediff(@SystemTime) <= $Milliseconds]" |
        Format-Table -AutoSize -Wrap $Machine, TimeCreated, Id, LevelDisplayName, $Text

    Write-Output "== ${name}: how the runs ended (events $($RunEndings -join ', '))"
    $endings = @(Get-QvignitionEvents $place.Source $IsEnding)
    $endings | Format-Table -AutoSize -Wrap $Machine, TimeCreated, Id, $Ending, $AliveAt, $Seconds, $Text

    Write-Output "== ${name}: power lost before the off-delay (event $PowerLostEarly), by vehicle"
    $endings | Where-Object { $_.Id -eq $PowerLostEarly } | Group-Object MachineName |
        Sort-Object Count -Descending | Format-Table -AutoSize Count, @{ Label = 'Machine'; Expression = { $_.Name } }
}
