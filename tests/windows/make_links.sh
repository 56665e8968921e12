#!/bin/sh
# Lays out links that a Windows program under Wine cannot make itself (Wine
# follows Unix links as if they were the files they lead to): a file link and
# a folder link beside a victim file that must never be written through them.
# usage: make_links.sh FOLDER
set -eu
folder=$1
rm -rf "$folder"
mkdir -p "$folder/real"
printf 'victim\n' >"$folder/victim.txt"
ln -s victim.txt "$folder/service.log"
ln -s victim.txt "$folder/x.state.tmp"
ln -s real "$folder/through"
