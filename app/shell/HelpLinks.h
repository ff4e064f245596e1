#pragma once

// Addresses of the product's web pages, opened from the Help menu.
namespace veltrine::links {

// The product site's root; the manual lives at <root><language>/manual.
inline constexpr char productSiteRoot[] = "https://veltrine.io/";
inline constexpr char productWebsite[] = "https://veltrine.io/";
// The usage tutorial, on the second (guides) site.
inline constexpr char usageTutorial[] = "https://guides.veltrine.io/veltrine-howto";

} // namespace veltrine::links
