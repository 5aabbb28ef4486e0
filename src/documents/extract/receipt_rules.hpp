#pragma once
// Receipt lines as recognition gives them: which line is an address, which names money handed
// over or given back (also as misspelt: "Riickgeld", "RUCKGELD", "Espéces"), which tax figure fits
// its rate, and which currency sign stands by an amount.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harlum::extract {

// The words of a line: maximal runs of alphanumeric characters.
std::vector<std::string_view> alphanumeric_runs(std::string_view s);

// A shop's address: a street word ("Lane", "Rue", "Straße", "Marktplatz", "Str."), or a postcode
// before a town ("10115 Berlin", "D-80331 München") or a British one ("SW1A 1AA"). Its numbers
// and month-like names ("12 March Lane", "Rue du 8 Mai 1945") are no date.
bool is_address_line(std::string_view text);

// Whether the lower-cased line names money handed over or given back (Gegeben, Bar, Cash,
// Tendered, Change, Rückgeld, Espèces, Efectivo and the like), as a whole word, with accents lost
// or changed, "ü" read as "ii", or one letter after the first misread, added or dropped in a word
// of seven letters or more.
bool names_payment(std::string_view lowered);

// What a lower-cased receipt line below the total says of the payment: money handed over
// ("Gegeben BAR", "Cash", "Tendered"), given back ("Rückgeld", "Change", "Rendu"), both, a card
// payment ("EC-Karte", "Kartenzahlung", "Visa", "Erstattung Karte"), or a tip added to it.
enum class PaymentKind { none, handed_over, given_back, mixed, card, tip };
PaymentKind payment_kind(std::string_view lowered);

// The first rate on the line ("7%", "19 %", "(7,0%)"), from 0 to 30.
std::optional<double> rate_on_line(std::string_view text);

// The tax of one line naming a tax, or none. With a rate on the line ("19%", "7,0 %"), the tax is
// the last amount of the line that is that rate of another amount of the receipt (the net), or the
// part of one that holds it (the gross), to two cents; a line whose figures fit no such amount
// gives none. Without a rate, the line's last amount, unless it exceeds the total.
std::optional<double> tax_of_line(std::string_view text, const std::vector<double>& receipt_amounts,
                                  std::optional<double> total);

// The currency code of the first sign in "€", "$", "£", "CHF", "zł", "Kč", "¥", "₩", "EUR", "USD",
// "GBP" found in the lines. A symbol ("€", "$", "£", "¥", "₩") counts only on an amount ("$14.50",
// "12,50€") or beside one ("$ 3,00"): a postcode read as "$0331" decides nothing.
std::string currency_of(const std::vector<std::string>& texts);

}  // namespace harlum::extract
