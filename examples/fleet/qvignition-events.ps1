<#
.SYNOPSIS
    The events of qvignition-service.exe (source "qvignition" in the Application
    log) on this PC or on the PCs named: the last day's warnings and errors, and
    every time the PC lost power before Windows had stopped the service.

.DESCRIPTION
    The event IDs: 1xx information, 2xx warning, 3xx error. Event 201 says that
    the last run ended when the PC lost power (or Windows did not shut down);
    its text tells whether the power went before the off-delay ran out, which
    means that the PC's power supply cuts the power sooner than
    off_delay_seconds.

.EXAMPLE
    .\qvignition-events.ps1
    .\qvignition-events.ps1 -ComputerName vehicle-017, vehicle-018 -Days 7
    .\qvignition-events.ps1 -LogName ForwardedEvents   # on a forwarding collector

.NOTES
    Another PC is read through the Remote Event Log Management firewall rules,
    by an account that may read its Application log.
#>
param(
    [string[]] $ComputerName = @($env:COMPUTERNAME),
    [int] $Days = 1,
    [string] $LogName = 'Application'
)

$PowerLostEarly = 201

# Get-WinEvent stops with an error when nothing matches: that is no event, not a fault.
function Get-QvignitionEvents([string] $Computer, [hashtable] $Filter) {
    $Filter.LogName = $LogName
    $Filter.ProviderName = 'qvignition'
    try {
        Get-WinEvent -ComputerName $Computer -FilterHashtable $Filter -ErrorAction Stop
    } catch {
        if ($_.FullyQualifiedErrorId -notlike 'NoMatchingEventsFound*') { throw }
    }
}

foreach ($computer in $ComputerName) {
    Write-Output "== ${computer}: warnings and errors of the last $Days day(s)"
    # Level 2 is an error, 3 a warning.
    Get-QvignitionEvents $computer @{ Level = 2, 3; StartTime = (Get-Date).AddDays(-$Days) } |
        Format-Table -AutoSize -Wrap TimeCreated, Id, LevelDisplayName, Message

    Write-Output "== ${computer}: power lost before the service stopped (event $PowerLostEarly)"
    Get-QvignitionEvents $computer @{ Id = $PowerLostEarly } |
        Format-Table -AutoSize -Wrap TimeCreated, Id, Message
}
